import type { Recorded, Reply, TestServer } from '../lib/api/testServer';
import type { PageState } from './pageState';
import type { PageStore } from './pageStore';

// Shared by the lifecycle and action tests: a scripted host bridge, routing for the test
// server, and waiting on the store without timers.

export type Command = (args: object) => unknown;

// The sidecar's supervision as a host whose sidecar reports nothing; not recorded unless a
// test gives its own answers.
const quietSupervision: Record<string, Command> = {
  get_sidecar_error: () => null,
  restart_sidecar: () => null,
};

/** Installs a host bridge that answers from `commands`; returns the commands called. */
export function installBridge(commands: Record<string, Command>): string[] {
  const calls: string[] = [];
  window.__LARKSPIRE_BRIDGE__ = {
    async invoke(command, args) {
      const quiet = !(command in commands) && command in quietSupervision;
      if (quiet) return quietSupervision[command](args);
      calls.push(command);
      const answer = commands[command];
      if (answer === undefined) throw new Error(`unknown command ${command}`);
      return answer(args);
    },
  };
  return calls;
}

export function removeBridge(): void {
  delete window.__LARKSPIRE_BRIDGE__;
}

export type Route = (request: Recorded) => Reply | Promise<Reply>;

/** Answers by "METHOD /path" (query left out); unknown routes get 404. */
export function routes(table: Record<string, Route>): (request: Recorded) => Reply | Promise<Reply> {
  return (request) => {
    const route = table[`${request.method} ${request.url.split('?')[0]}`];
    return route === undefined ? { status: 404, json: { detail: 'no route' } } : route(request);
  };
}

/** "METHOD url" of each request so far. */
export const sent = (server: TestServer) => server.requests.map((r) => `${r.method} ${r.url}`);

/** Resolves once the store's state satisfies `predicate`. */
export function until(store: PageStore, predicate: (state: PageState) => boolean): Promise<PageState> {
  return new Promise((resolve) => {
    const check = () => {
      const state = store.getState();
      if (!predicate(state)) return false;
      unsubscribe();
      resolve(state);
      return true;
    };
    const unsubscribe = store.subscribe(check);
    check();
  });
}

/** A promise with its resolver, to hold an answer until the test releases it. */
export function gate<T = void>(): { promise: Promise<T>; open(value: T): void } {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (open = resolve));
  return { promise, open };
}

export const email = (id: string, subject = id) => ({
  message_id: id,
  sender_name: 'Ann',
  sender_email: 'ann@example.org',
  date_received: '2024-01-15T10:00:00Z',
  has_attachments: false,
  subject,
});
