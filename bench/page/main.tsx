// Mounts either the page's message list or the plain baseline in a pane of the list's
// size, and lets the runner drive both from outside.
import '../../src/index.css';
import { useLayoutEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import type { EmailSummary } from '../../src/lib/api';
import { translatorFor } from '../../src/lib/i18n';
import { MessageList } from '../../src/components/MessageList';
import { mountPlainList, type PlainList } from './plainList';
import { makeEmails } from '../../e2e/browser/emails';

const t = translatorFor('en');
const noop = () => {};
let setReactEmails: (emails: EmailSummary[]) => void = noop;
let committed = 0;

function ReactPane() {
  const [emails, setEmails] = useState<EmailSummary[]>([]);
  setReactEmails = setEmails;
  // Runs once the list's rows are in the document.
  useLayoutEffect(() => {
    committed = performance.now();
  }, [emails]);
  return <MessageList isLoading={false} emails={emails} selectedEmail={null} onSelect={noop} lang="en" t={t} />;
}

const pane = document.getElementById('root')!;
pane.style.cssText = 'width:400px;height:640px;display:flex;flex-direction:column';
const emails = makeEmails(10000);
let plain: PlainList | null = null;
const tick = document.body.appendChild(document.createElement('span'));

const nextFrame = () =>
  new Promise<number>((done) =>
    requestAnimationFrame(() => {
      // The frame is drawn once the rAF callbacks and the paint that follows them ran.
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done(performance.now());
      channel.port2.postMessage(null);
    }),
  );

const root = createRoot(pane);
const api = {
  mode: '' as 'react' | 'plain' | '',
  async useReact() {
    plain?.destroy();
    plain = null;
    flushSync(() => root.render(<ReactPane />));
    api.mode = 'react';
    await nextFrame();
  },
  async usePlain() {
    flushSync(() => root.render(null));
    api.mode = 'plain';
    await nextFrame();
  },
  /**
   * Milliseconds from handing over the entries (right after a frame, so both lists wait
   * for the same display refresh) to the rows being in the document and to the next drawn frame.
   */
  async setEmails(): Promise<[number, number]> {
    await nextFrame();
    const start = performance.now();
    if (api.mode === 'react') setReactEmails(emails);
    else {
      plain = mountPlainList(pane, emails, 'en', t);
      committed = performance.now();
    }
    const drawn = await nextFrame();
    return [committed - start, drawn - start];
  },
  /** The same measure for a one-character text change: the floor set by the display refresh. */
  async touch(): Promise<number> {
    await nextFrame();
    const start = performance.now();
    tick.textContent = tick.textContent === 'a' ? 'b' : 'a';
    return (await nextFrame()) - start;
  },
  async clear() {
    if (api.mode === 'react') setReactEmails([]);
    plain?.destroy();
    plain = null;
    await nextFrame();
  },
  /** One scroll step; resolves after the frame that shows it. */
  async scrollBy(dy: number) {
    const list = pane.querySelector<HTMLElement>('[role="list"]')!;
    list.scrollTop += dy;
    await nextFrame();
    await nextFrame();
    return list.querySelectorAll('[role="listitem"]').length;
  },
};
(window as unknown as { listBench: typeof api }).listBench = api;
