export const DEFAULT_TIMEOUT_MS = 15000;
/** The message of a request whose time limit ran out. */
export const TIMEOUT_MARKER = 'larkspire:timeout';

export interface ApiErrorResponse {
  /** The failed answer's body as JSON; an empty object when it was not JSON. */
  data: unknown;
  status: number;
}

/** A failed request: an answer outside 2xx (with `response`) or a time-out (without). */
export class ApiError extends Error {
  readonly response?: ApiErrorResponse;

  constructor(message: string, response?: ApiErrorResponse) {
    super(message);
    this.name = 'ApiError';
    if (response !== undefined) this.response = response;
  }
}

export interface RequestOptions {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
}

/** Query parameters, serialised in insertion order. */
export type QueryParams = Readonly<Record<string, string | number>>;

function detailText(data: unknown): string | undefined {
  if (typeof data !== 'object' || data === null) return undefined;
  const detail = (data as { detail?: unknown }).detail;
  return typeof detail === 'string' && detail !== '' ? detail : undefined;
}

async function readErrorBody(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text()) as unknown;
  } catch {
    // Unreadable, not JSON, or cut off by the time limit: the status still tells.
    return {};
  }
}

/** The page's one way to the sidecar. Holds no mutable state. */
export class ApiClient {
  readonly baseURL: string;
  readonly token: string;

  /** An empty `baseURL` means the page's own origin; an empty `token` sends no Authorization. */
  constructor(baseURL: string, token: string) {
    this.baseURL = baseURL;
    this.token = token;
  }

  async request<T = unknown>(
    path: string,
    options: RequestOptions = {},
    timeoutMs: number = DEFAULT_TIMEOUT_MS,
  ): Promise<T> {
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    const headers = new Headers({ 'Content-Type': 'application/json' });
    for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
    if (this.token !== '') headers.set('Authorization', `Bearer ${this.token}`);
    try {
      const response = await fetch(this.baseURL + path, {
        method: options.method ?? 'GET',
        headers,
        body: options.body,
        signal: controller.signal,
      });
      if (!response.ok) {
        const data = await readErrorBody(response);
        throw new ApiError(detailText(data) ?? `HTTP ${response.status}`, {
          data,
          status: response.status,
        });
      }
      return JSON.parse(await response.text()) as T;
    } catch (failure) {
      if (timedOut && !(failure instanceof ApiError)) throw new ApiError(TIMEOUT_MARKER);
      throw failure;
    } finally {
      clearTimeout(timer);
    }
  }

  get<T = unknown>(path: string, params?: QueryParams, timeout?: number): Promise<T> {
    const query =
      params === undefined
        ? ''
        : `?${new URLSearchParams(Object.entries(params).map(([k, v]) => [k, String(v)]))}`;
    return this.request<T>(path + query, { method: 'GET' }, timeout);
  }

  post<T = unknown>(path: string, body?: unknown, timeout?: number): Promise<T> {
    const options: RequestOptions = { method: 'POST' };
    if (body !== undefined) options.body = JSON.stringify(body);
    return this.request<T>(path, options, timeout);
  }

  /** Asks for a ticket and returns the URL at which the system's browser can fetch the file. */
  async attachmentUrl(attachmentId: string | number, db: string): Promise<string> {
    const id = encodeURIComponent(String(attachmentId));
    const encodedDb = encodeURIComponent(db);
    const { ticket } = await this.post<{ ticket?: unknown }>(
      `/api/attachment/${id}/ticket?db=${encodedDb}`,
    );
    if (typeof ticket !== 'string' || ticket === '') {
      throw new Error('The attachment ticket answer holds no ticket.');
    }
    return `${this.baseURL}/api/attachment/${id}?db=${encodedDb}&t=${encodeURIComponent(String(ticket))}`;
  }
}
