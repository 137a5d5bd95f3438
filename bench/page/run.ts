// Message list benchmark in chromium: 10000 entries, time from handing over the entries
// to the first drawn frame, and script time per scroll step, each against a plain DOM
// list of the same rows. Run with `make bench-page` from the repository root.
import path from 'node:path';
import type { CDPSession, Page } from 'playwright-core';
import { launchBrowser, servePage } from '../../e2e/browser/harness';

// Run from the repository root; the runner itself is bundled into bench/out/.
const pageDir = path.resolve('bench/out/page');
const MOUNTS = 25;
const STEPS = 400;
const STEP_PX = 120;

type Bench = {
  useReact(): Promise<void>;
  usePlain(): Promise<void>;
  setEmails(): Promise<[number, number]>;
  touch(): Promise<number>;
  clear(): Promise<void>;
  scrollBy(dy: number): Promise<number>;
};
const call = <K extends keyof Bench>(page: Page, name: K, arg?: number) =>
  page.evaluate(
    ([n, a]) => (window as unknown as { listBench: Record<string, (x?: number) => Promise<unknown>> }).listBench[n](a),
    [name, arg] as const,
  ) as ReturnType<Bench[K]>;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

async function scriptMs(cdp: CDPSession): Promise<number> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return (metrics.find((m) => m.name === 'ScriptDuration')?.value ?? 0) * 1000;
}

async function measure(page: Page, cdp: CDPSession, mode: 'react' | 'plain') {
  await call(page, mode === 'react' ? 'useReact' : 'usePlain');
  const inDom: number[] = [];
  const mounts: number[] = [];
  for (let i = 0; i < MOUNTS + 3; i++) {
    const [rows, frame] = await call(page, 'setEmails');
    if (i >= 3) {
      // the first runs warm the engine up
      inDom.push(rows);
      mounts.push(frame);
    }
    await call(page, 'clear');
  }
  await call(page, 'setEmails');
  const steps: number[] = [];
  const drawn: number[] = [];
  for (let i = 0; i < STEPS; i++) {
    const before = await scriptMs(cdp);
    drawn.push(await call(page, 'scrollBy', STEP_PX));
    steps.push((await scriptMs(cdp)) - before);
  }
  await call(page, 'clear');
  return { inDom, mounts, steps, drawn: Math.max(...drawn) };
}

const server = await servePage(pageDir);
const chrome = await launchBrowser();
try {
  const page = await chrome.browser.newPage({ viewport: { width: 1200, height: 800 } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => 'listBench' in window);
  await measure(page, cdp, 'plain'); // warm-up round, discarded
  const touches: number[] = [];
  for (let i = 0; i < MOUNTS; i++) touches.push(await call(page, 'touch'));
  const plain = await measure(page, cdp, 'plain');
  const react = await measure(page, cdp, 'react');
  const f = (x: number) => x.toFixed(2).padStart(7);
  console.log(`message list, 10000 entries, ${MOUNTS} mounts, ${STEPS} scroll steps of ${STEP_PX} px (chromium headless)`);
  console.log('                          plain DOM    React list   ratio');
  const row = (label: string, a: number, b: number) => console.log(`${label.padEnd(26)}${f(a)} ms  ${f(b)} ms  ${(b / a).toFixed(2)}`);
  row('entries → rows in DOM, med', median(plain.inDom), median(react.inDom));
  row('entries → first frame, med', median(plain.mounts), median(react.mounts));
  row('script per scroll step, med', median(plain.steps), median(react.steps));
  row('script per scroll step, p95', quantile(plain.steps, 0.95), quantile(react.steps, 0.95));
  row('script per scroll step, max', Math.max(...plain.steps), Math.max(...react.steps));
  console.log(`a one-letter text change → next frame, med ${median(touches).toFixed(2)} ms (the display refresh floor)`);
  console.log(`rows in the DOM at most: plain ${plain.drawn}, React ${react.drawn}; frame budget 16.7 ms`);
} finally {
  await chrome.close();
  await server.close();
}
