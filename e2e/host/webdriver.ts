// Drives the real host with WebKitWebDriver: the driver starts the host binary (which then
// allows automation, see LARKSPIRE_AUTOMATION), and a test runs scripts in the page and
// reads the DOM through the W3C WebDriver protocol.
import type { ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';

import { spawnTracked, until, type Exit } from './host_env';

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

export interface ElementRef {
  'element-6066-11e4-a52e-4f735466cecc': string;
}

export interface WebDriverOptions {
  binary: string;
  /** The host's environment; the driver passes its own environment to the host. */
  env: NodeJS.ProcessEnv;
  timeoutMs?: number;
}

export class WebDriverSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly driverExit: Promise<Exit>,
    private readonly base: string,
    readonly sessionId: string,
  ) {}

  static async start({ binary, env, timeoutMs = 60000 }: WebDriverOptions): Promise<WebDriverSession> {
    const port = await freePort();
    const driver = spawnTracked('WebKitWebDriver', [`--port=${port}`], {
      env: { ...env, LARKSPIRE_AUTOMATION: '1' },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    driver.stderr!.setEncoding('utf8').on('data', (chunk: string) => (stderr += chunk));
    const driverExit = new Promise<Exit>((resolve) => driver.on('exit', (code, signal) => resolve({ code, signal })));
    const base = `http://127.0.0.1:${port}`;
    try {
      await until(
        async () => {
          const ready = await fetch(`${base}/status`)
            .then((r) => r.json() as Promise<{ value?: { ready?: boolean } }>)
            .catch(() => undefined);
          return ready?.value?.ready ? true : undefined;
        },
        timeoutMs,
        'WebKitWebDriver ready',
      );
      const created = await call<{ sessionId: string }>(base, 'POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
      });
      return new WebDriverSession(driver, driverExit, base, created.sessionId);
    } catch (error) {
      driver.kill('SIGKILL');
      throw new Error(`${(error as Error).message}\n${stderr}`);
    }
  }

  private command<T>(method: string, route: string, body?: unknown): Promise<T> {
    return call<T>(this.base, method, `/session/${this.sessionId}${route}`, body);
  }

  /** Runs `script` (a function body) in the page and returns its value. */
  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.command<T>('POST', '/execute/sync', { script, args });
  }

  /** Runs `script` with a completion callback as its last argument. */
  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.command<T>('POST', '/execute/async', { script, args });
  }

  /** Polls a script until it returns something other than null or undefined. */
  waitFor<T>(script: string, timeoutMs = 30000): Promise<T> {
    return until(async () => (await this.execute<T | null>(script)) ?? undefined, timeoutMs, script);
  }

  /** Loads `url` in the window, as if the user had followed a link there. */
  navigate(url: string): Promise<unknown> {
    return this.command('POST', '/url', { url });
  }

  url(): Promise<string> {
    return this.command<string>('GET', '/url');
  }

  findElement(selector: string, using: 'css selector' | 'xpath' = 'css selector'): Promise<ElementRef> {
    return this.command<ElementRef>('POST', '/element', { using, value: selector });
  }

  /** The button whose text (trimmed) is `text`; waits until there is one. */
  async button(text: string, timeoutMs = 30000): Promise<ElementRef> {
    const xpath = `//button[normalize-space()=${JSON.stringify(text)}]`;
    return until(() => this.findElement(xpath, 'xpath').catch(() => undefined), timeoutMs, `button "${text}"`);
  }

  /** Reloads the page and waits until the new document has loaded. */
  refresh(): Promise<unknown> {
    return this.command('POST', '/refresh', {});
  }

  /** A PNG of the page as drawn now. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.command<string>('GET', '/screenshot'), 'base64');
  }

  /** The text of the open modal alert; waits until one is open. */
  alertText(timeoutMs = 30000): Promise<string> {
    return until(() => this.command<string>('GET', '/alert/text').catch(() => undefined), timeoutMs, 'an alert');
  }

  acceptAlert(): Promise<unknown> {
    return this.command('POST', '/alert/accept', {});
  }

  /** Closes the window as its close button would; the host then ends. */
  closeWindow(): Promise<unknown> {
    return this.command('DELETE', '/window');
  }

  /**
   * Presses keys as the keyboard does, to whatever has focus: each stroke is one key (a
   * WebDriver key code such as "\uE015" for ↓) or a chord given as a list ("\uE009", "w").
   */
  async pressKeys(...strokes: (string | string[])[]): Promise<void> {
    const actions: { type: 'keyDown' | 'keyUp'; value: string }[] = [];
    for (const stroke of strokes) {
      const keys = Array.isArray(stroke) ? stroke : [stroke];
      for (const value of keys) actions.push({ type: 'keyDown', value });
      for (const value of [...keys].reverse()) actions.push({ type: 'keyUp', value });
    }
    await this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  click(element: ElementRef): Promise<unknown> {
    return this.command('POST', `/element/${Object.values(element)[0]}/click`, {});
  }

  sendKeys(element: ElementRef, text: string): Promise<unknown> {
    return this.command('POST', `/element/${Object.values(element)[0]}/value`, { text });
  }

  /** Ends the session (the host closes its window and exits) and stops the driver. */
  async close(timeoutMs = 30000): Promise<void> {
    await this.command('DELETE', '').catch(() => undefined);
    this.driver.kill('SIGTERM');
    const timer = setTimeout(() => this.driver.kill('SIGKILL'), timeoutMs);
    await this.driverExit;
    clearTimeout(timer);
  }
}

async function call<T>(base: string, method: string, route: string, body?: unknown): Promise<T> {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = (await response.json()) as { value: T & { error?: string; message?: string } };
  if (!response.ok) throw new Error(`WebDriver ${method} ${route}: ${payload.value?.error} ${payload.value?.message}`);
  return payload.value;
}
