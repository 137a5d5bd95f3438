import { createServer, type IncomingHttpHeaders, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

// A real loopback HTTP server for tests of the client and the actions: it records every
// request and answers through a handler the test sets, possibly late or never.

export interface Recorded {
  method: string;
  /** Path and query exactly as sent. */
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface Reply {
  status?: number;
  /** Sent as JSON. */
  json?: unknown;
  /** Sent as it is, instead of `json`. */
  raw?: string;
}

export type Handler = (request: Recorded) => Reply | Promise<Reply>;

export interface TestServer {
  origin: string;
  requests: Recorded[];
  handler: Handler;
  /** Resolves once `count` requests in all have arrived; needs no timers. */
  received(count: number): Promise<void>;
  close(): Promise<void>;
}

/** A reply that never comes. */
export const never = (): Promise<Reply> => new Promise(() => {});

function send(res: ServerResponse, reply: Reply): void {
  const body = reply.raw ?? (reply.json === undefined ? '' : JSON.stringify(reply.json));
  res.writeHead(reply.status ?? 200, { 'Content-Type': 'application/json' });
  res.end(body);
}

export async function startTestServer(handler: Handler = () => ({ json: {} })): Promise<TestServer> {
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      const recorded: Recorded = {
        method: req.method ?? '',
        url: req.url ?? '',
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      };
      testServer.requests.push(recorded);
      for (const waiter of [...waiters]) waiter();
      Promise.resolve(testServer.handler(recorded)).then(
        (reply) => send(res, reply),
        () => send(res, { status: 500 }),
      );
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  const waiters = new Set<() => void>();
  const testServer: TestServer = {
    origin: `http://127.0.0.1:${port}`,
    requests: [],
    handler,
    received: (count) =>
      new Promise<void>((resolve) => {
        const check = () => {
          if (testServer.requests.length < count) return;
          waiters.delete(check);
          resolve();
        };
        waiters.add(check);
        check();
      }),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
  return testServer;
}
