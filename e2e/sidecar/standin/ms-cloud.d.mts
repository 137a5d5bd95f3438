// Types of the stand-in identity platform and Graph (ms-cloud.mjs).
export interface MsCloud {
  base: string;
  caFile: string;
  clientId: string;
  account: string;
  counts: { authorize: number; token: number; delta: number; value: number; other: number; total: number };
  prefers: string[];
  /** Every access and refresh token handed out. */
  issued: string[];
  /** The scope of every authorize and token request. */
  scopes: string[];
  introspectionUrl: string;
  refuseAtServer(): void;
  addMessage(folder: 'inbox' | 'sentitems', mime: string): string;
  remove(id: string): void;
  decide(what: string): void;
  revoke(error?: string): void;
  expireAccessTokens(): void;
  expireDeltaState(): void;
  fail(on: 'delta' | 'value' | 'token' | 'any', status: number,
    options?: { headers?: Record<string, string>; code?: string; times?: number }): void;
  resetCounts(): void;
  env(): Record<string, string>;
  close(): Promise<void>;
}

export function startMsCloud(options?: {
  clientId?: string;
  account?: string;
  pageSize?: number;
  quirks?: { emptyFirstPage?: boolean; listTwice?: boolean; shuffle?: boolean };
}): Promise<MsCloud>;

export function makeThrowawayCa(): { dir: string; caFile: string; key: Buffer; cert: Buffer; dispose(): void };
