// A throw-away home for one benchmarked run: WebKit, Mesa and the sidecar write below it.
// No session bus: none is needed, and none may be autolaunched into a home removed later.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { noSessionBus } from '../../e2e/host/session_bus.mjs';

export async function freshHome(extra = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'larkspire-bench-'));
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: `${home}/data`,
      XDG_CACHE_HOME: `${home}/cache`,
      XDG_CONFIG_HOME: `${home}/config`,
      XDG_STATE_HOME: `${home}/state`,
      XDG_RUNTIME_DIR: `${home}/runtime`,
      DBUS_SESSION_BUS_ADDRESS: noSessionBus,
      ...extra,
    },
    remove: () => rm(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }),
  };
}
