// Real-browser test harness: Debian's chromium driven by playwright-core, the built page
// served from dist/ with the policy header the host sends, and a scripted host bridge.
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readdir, readFile, rm, stat } from 'node:fs/promises';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const distDir = path.join(repoRoot, 'dist');
export const artifactsDir = path.join(repoRoot, 'e2e/artifacts');

/** The application's configured policy, before the build's script hashes are added. */
export const configuredPolicy =
  "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self' http://localhost:* " +
  "http://127.0.0.1:*; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-src 'self'; " +
  "font-src 'self' data:;";

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};

export function hashSource(text: string | Buffer): string {
  return `'sha256-${createHash('sha256').update(text).digest('base64')}'`;
}

/** Hash sources of a document's inline scripts (script elements with content). */
export function inlineScriptHashes(html: string): string[] {
  const hashes: string[] = [];
  for (const match of html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script\s*>/gi)) {
    const body = match[1].replace(/\r\n?/g, '\n');
    if (body.length > 0) hashes.push(hashSource(body));
  }
  return hashes;
}

/** The configured policy with the given hash sources appended to script-src. */
export function policyWithHashes(hashes: string[]): string {
  const directives = configuredPolicy
    .split(';')
    .map((d) => d.trim().split(/\s+/))
    .filter((parts) => parts[0] !== '');
  if (hashes.length > 0) {
    let script = directives.find((parts) => parts[0] === 'script-src');
    if (!script) directives.push((script = ['script-src', "'self'"]));
    if (!script.includes("'self'")) script.splice(1, 0, "'self'");
    script.push(...hashes);
  }
  return directives.map((parts) => parts.join(' ')).join('; ');
}

async function listFiles(dir: string, base = dir): Promise<string[]> {
  const out: string[] = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await listFiles(full, base)));
    else out.push('/' + path.relative(base, full).split(path.sep).join('/'));
  }
  return out;
}

export interface PageServer {
  /** Origin of the served page, e.g. http://127.0.0.1:41234 (no trailing slash). */
  origin: string;
  /** Policy header sent with every HTML document of the build. */
  policyFor(key: string): string;
  close(): Promise<void>;
}

/** Serves dist/ from memory on a free loopback port, falling back to /index.html. */
export async function servePage(root = distDir): Promise<PageServer> {
  const indexPath = path.join(root, 'index.html');
  if (!(await stat(indexPath).catch(() => null))) {
    throw new Error(`${indexPath} is missing: build the page first (npm run build)`);
  }
  const files = new Map<string, Buffer>();
  for (const key of await listFiles(root)) files.set(key, await readFile(path.join(root, key)));
  const scriptHashes = [...files]
    .filter(([key]) => /\.m?js$/.test(key))
    .map(([, bytes]) => hashSource(bytes));
  const policyFor = (key: string) =>
    policyWithHashes([...scriptHashes, ...inlineScriptHashes(files.get(key)!.toString('utf8'))]);

  const resolve = (urlPath: string): string => {
    let p = urlPath.endsWith('/') ? urlPath.slice(0, -1) : urlPath;
    p = decodeURIComponent(p);
    p = p === '' ? 'index.html' : p.replace(/^\//, '');
    const key = '/' + p;
    for (const candidate of [key, key + '.html', key + '/index.html']) {
      if (files.has(candidate)) return candidate;
    }
    return '/index.html';
  };

  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    let key: string;
    try {
      key = resolve(new URL(req.url ?? '/', 'http://x').pathname);
    } catch {
      key = '/index.html';
    }
    const type = contentTypes[path.extname(key)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policyFor(key);
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : files.get(key));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    policyFor,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

export interface BrowserHandle {
  browser: Browser;
  close(): Promise<void>;
}

/**
 * Starts headless chromium. playwright gives every launch a fresh temporary profile
 * (user-data dir) and removes it on close; HOME and XDG folders point to a throw-away
 * folder too, so nothing lands in the real home.
 */
export async function launchBrowser(): Promise<BrowserHandle> {
  const home = await mkdtemp(path.join(tmpdir(), 'larkspire-chromium-'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_DATA_HOME: path.join(home, '.local/share'),
    },
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      await rm(home, { recursive: true, force: true });
    },
  };
}

export interface BridgeCall {
  command: string;
  args: unknown;
}

/** Answer of a scripted bridge command: a value resolves the page's promise; throw to reject. */
export type BridgeHandler = (command: string, args: unknown) => unknown | Promise<unknown>;

export interface ScriptedBridge {
  calls: BridgeCall[];
}

/**
 * Installs window.__LARKSPIRE_BRIDGE__ before any page script runs. The handler runs in
 * Node; what it throws (an Error's message, or any JSON value) becomes the rejection value.
 */
export async function installBridge(
  target: Page | BrowserContext,
  handler: BridgeHandler,
): Promise<ScriptedBridge> {
  const calls: BridgeCall[] = [];
  await target.exposeFunction('__larkspireScriptedBridge', async (command: string, args: unknown) => {
    calls.push({ command, args });
    try {
      return { ok: true, value: (await handler(command, args)) ?? null };
    } catch (failure) {
      return { ok: false, error: failure instanceof Error ? failure.message : failure };
    }
  });
  await target.addInitScript(() => {
    type Envelope = { ok: boolean; value?: unknown; error?: unknown };
    const relay = (window as unknown as Record<string, (c: string, a: unknown) => Promise<Envelope>>)
      .__larkspireScriptedBridge;
    Object.defineProperty(window, '__LARKSPIRE_BRIDGE__', {
      value: Object.freeze({
        invoke: (command: string, args: unknown = {}) =>
          relay(command, args).then((r) => (r.ok ? r.value : Promise.reject(r.error))),
      }),
    });
  });
  return { calls };
}

/** A bridge that hands out a token and the given API base, as the host does once discovery ended. */
export function hostBridge(apiBase: string | null, token = 'test-token'): BridgeHandler {
  return (command) => {
    if (command === 'get_api_token') return token;
    if (command === 'get_api_base') return apiBase;
    throw new Error(`unknown command ${command}`);
  };
}

export interface ApiRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  body: unknown;
  headers: Record<string, string>;
}

export interface ApiAnswer {
  status?: number;
  json?: unknown;
}

/**
 * Answers the page's requests to a fake API base (e.g. http://127.0.0.1:9) in the browser,
 * with the CORS headers the sidecar sends; no port is opened.
 */
export async function routeApi(
  target: Page | BrowserContext,
  apiBase: string,
  handler: (request: ApiRequest) => ApiAnswer | Promise<ApiAnswer>,
): Promise<ApiRequest[]> {
  const seen: ApiRequest[] = [];
  await target.route(`${apiBase}/**`, async (route) => {
    const req = route.request();
    const headers = await req.allHeaders();
    const cors = {
      'Access-Control-Allow-Origin': headers['origin'] ?? '*',
      'Access-Control-Allow-Headers': 'Authorization, Content-Type',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
    };
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    const url = new URL(req.url());
    const raw = req.postData();
    let body: unknown = raw;
    try {
      body = raw ? JSON.parse(raw) : undefined;
    } catch {
      // not JSON: hand the text on as it came
    }
    const request = { method: req.method(), path: url.pathname, query: url.searchParams, body, headers };
    seen.push(request);
    const answer = await handler(request);
    return route.fulfill({
      status: answer.status ?? 200,
      headers: { ...cors, 'Content-Type': 'application/json' },
      body: JSON.stringify(answer.json ?? null),
    });
  });
  return seen;
}

/** Collects the policy violations a page reports (blocked scripts, connections, ...). */
export async function recordPolicyViolations(target: Page | BrowserContext): Promise<void> {
  await target.addInitScript(() => {
    const list: string[] = [];
    (window as unknown as { __policyViolations: string[] }).__policyViolations = list;
    document.addEventListener('securitypolicyviolation', (e) =>
      list.push(`${e.effectiveDirective} ${e.blockedURI}`),
    );
  });
}

export function policyViolations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __policyViolations?: string[] }).__policyViolations ?? []);
}

/** Saves a full-page screenshot as e2e/artifacts/<name>.png and returns its path. */
export async function saveScreenshot(page: Page, name: string): Promise<string> {
  await mkdir(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
  return file;
}

/**
 * The page served and chromium started once for a describe block, and the browser contexts
 * its tests open (1200 × 800), all closed after the block.
 */
export function pageSuite() {
  let server: PageServer | undefined;
  let chrome: BrowserHandle | undefined;
  const contexts: BrowserContext[] = [];
  beforeAll(async () => {
    server = await servePage();
    chrome = await launchBrowser();
  });
  afterAll(async () => {
    for (const c of contexts) await c.close();
    await chrome?.close();
    await server?.close();
  });
  return {
    origin: () => server!.origin,
    async newContext(): Promise<BrowserContext> {
      const context = await chrome!.browser.newContext({ viewport: { width: 1200, height: 800 } });
      contexts.push(context);
      return context;
    },
  };
}
