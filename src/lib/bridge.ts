// The host injects this object into its own pages only; a plain browser has none.
interface HostBridge {
  invoke(command: string, args: object): Promise<unknown>;
}

declare global {
  interface Window {
    __LARKSPIRE_BRIDGE__?: HostBridge;
  }
}

export type BridgeInvoke = (command: string, args?: object) => Promise<unknown>;

/** The sentinel base that tells `bootstrap` no sidecar address can be had. */
export const OFFLINE_BASE = 'offline-mode';
export const BASE_DEADLINE_MS = 30000;
export const BASE_POLL_INTERVAL_MS = 300;
const DEV_PORT = '5173';
const DEV_HOSTS = ['localhost', '127.0.0.1'];

/**
 * The bridge's invoke, looked up afresh at every use (the host may inject it at any
 * time before the page asks); undefined when the page runs in a plain browser.
 */
export function bridgeInvoke(): BridgeInvoke | undefined {
  const bridge = typeof window === 'undefined' ? undefined : window.__LARKSPIRE_BRIDGE__;
  if (typeof bridge?.invoke !== 'function') return undefined;
  return (command, args = {}) => bridge.invoke(command, args);
}

/** The bearer token, or "" when there is none. Never fails. */
export async function fetchApiToken(): Promise<string> {
  const invoke = bridgeInvoke();
  if (invoke === undefined) return '';
  try {
    const token = await invoke('get_api_token');
    if (typeof token === 'string' && token !== '') return token;
    console.error('get_api_token returned an unusable value');
  } catch (failure) {
    console.error('get_api_token failed:', failure);
  }
  return '';
}

/** The sidecar's own last error as the host knows it, or "" when there is none. Never fails. */
export async function fetchSidecarError(): Promise<string> {
  const invoke = bridgeInvoke();
  if (invoke === undefined) return '';
  try {
    const text = await invoke('get_sidecar_error');
    return typeof text === 'string' ? text : '';
  } catch (failure) {
    console.error('get_sidecar_error failed:', failure);
    return '';
  }
}

/** Asks the host to start the sidecar at once when none runs. Never fails. */
export async function restartSidecar(): Promise<void> {
  const invoke = bridgeInvoke();
  if (invoke === undefined) return;
  try {
    await invoke('restart_sidecar');
  } catch (failure) {
    console.error('restart_sidecar failed:', failure);
  }
}

export interface BaseWaitOptions {
  deadlineMs?: number;
  intervalMs?: number;
  /** Where the page is served from; the development server is recognised by it. */
  location?: { hostname: string; port: string };
}

/** Asked after each attempt without a base; true ends the wait early with OFFLINE_BASE. */
export type GiveUp = () => Promise<boolean>;

export const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The sidecar's base URL, "" for the development server's origin, else OFFLINE_BASE. */
export async function waitForApiBase(options: BaseWaitOptions = {}, giveUp?: GiveUp): Promise<string> {
  const { deadlineMs = BASE_DEADLINE_MS, intervalMs = BASE_POLL_INTERVAL_MS } = options;
  if (bridgeInvoke() === undefined) {
    const { hostname, port } = options.location ?? window.location;
    return DEV_HOSTS.includes(hostname) && port === DEV_PORT ? '' : OFFLINE_BASE;
  }
  const deadline = Date.now() + deadlineMs;
  do {
    const invoke = bridgeInvoke();
    try {
      const base = invoke === undefined ? undefined : await invoke('get_api_base');
      if (typeof base === 'string' && base !== '') return base;
    } catch (failure) {
      console.error('get_api_base failed:', failure);
    }
    if (giveUp !== undefined && (await giveUp())) return OFFLINE_BASE;
    await pause(intervalMs);
  } while (Date.now() < deadline);
  return OFFLINE_BASE;
}
