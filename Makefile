# The two commands of the README: `make run` and `make test`. Both set up the machine
# (scripts/install-deps), build the page, the host and the sidecar, then run.
BUILD ?= build
JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1920x1200x24"

.PHONY: all deps page configure app native build run test test-native test-page dev package clean bench bench-page bench-host bench-app bench-recovery bench-sidecar bench-sidecar-scale bench-outlook

all: build

deps:
	scripts/install-deps

# The page is built again only when one of its inputs changed (Tailwind reads src/ and
# index.html only, see src/index.css).
PAGE_INPUTS := $(shell find src public -type f 2>/dev/null) index.html package.json \
	package-lock.json vite.config.ts tsconfig.json
dist/index.html: $(PAGE_INPUTS) | deps
	npm run build
	touch $@

page: dist/index.html

# Configured once; ninja configures again by itself when a CMake file changes.
configure: page
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The two programs only, for running them.
app: configure
	cmake --build $(BUILD) -j $(JOBS) --target app

# Everything: programs, tests, fixtures, benchmarks' programs.
native: configure
	cmake --build $(BUILD) -j $(JOBS)

build: native

run: app
	scripts/run

# The package test installs what `make package` built, so the package comes first.
test: package
	$(MAKE) --no-print-directory test-native test-page

test-native:
	$(XVFB) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-page:
	BUILD=$(BUILD) $(XVFB) npx vitest run

dev: native
	scripts/dev

package: native
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) dist

# Message list in chromium against a plain DOM list (not part of make test).
bench-page: deps
	npx vite build --config bench/page/vite.config.ts
	npx vite build --config bench/page/vite.runner.config.ts
	node bench/out/runner/run.js

# Host start-up against a bare GTK + WebKit program, and asset serving (not part of make test).
bench-host: native
	cmake --build $(BUILD) -j $(JOBS) --target bare_webview host_asset_bench
	strip -o $(BUILD)/bench/host/larkspire-pro.stripped $(BUILD)/host/larkspire-pro
	BENCH_HOST_EXE=$(BUILD)/bench/host/larkspire-pro.stripped $(BUILD)/bench/host/host_asset_bench
	$(XVFB) node bench/host/startup.mjs $(BUILD)/host/larkspire-pro $(BUILD)/bench/host/bare_webview dist
	$(XVFB) node bench/host/bridge.mjs $(BUILD)/host/larkspire-pro

# The whole application with 10000 archived messages against the same bare program.
bench-app: native
	cmake --build $(BUILD) -j $(JOBS) --target bare_webview
	npx vite build --config bench/app/vite.config.ts
	BUILD=$(BUILD) $(XVFB) node bench/out/app/run.js

# The sidecar killed 100 times while the application is used: recoveries and the archive after.
bench-recovery: native
	npx vite build --config bench/app/recovery.vite.config.ts
	BUILD=$(BUILD) $(XVFB) node bench/out/recovery/recovery.js

# Sidecar import and search against notmuch on generated mail (20000 and 200000 messages;
# notmuch indexing the larger set takes about an hour); IMAP archiving against mbsync; the
# HTTP server under load against the thread-per-connection one.
bench-sidecar: native
	python3 bench/sidecar/run.py --api $(BUILD)/sidecar/api
	cmake --build $(BUILD) -j $(JOBS) --target http_load
	python3 bench/sidecar/server.py --api $(BUILD)/sidecar/api --load $(BUILD)/bench/sidecar/http_load

# Search at 200k and 1,000,000 generated messages (the import alone takes about half an hour).
bench-sidecar-scale: native
	python3 bench/sidecar/run.py --api $(BUILD)/sidecar/api --rounds 100 --huge-copies 50
	python3 bench/sidecar/imap.py --api $(BUILD)/sidecar/api

# Outlook sync of 5000 messages from the stand-in Graph over loopback TLS, against the same
# messages synced from a Maildir.
bench-outlook: native
	node bench/sidecar/outlook.mjs --api $(BUILD)/sidecar/api

bench: bench-host bench-page bench-app bench-sidecar bench-outlook
