import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, type AttachmentInfo } from './api';
import { copyAttachmentPath, openAttachment, openExternal } from './attachments';
import { translatorFor } from './i18n';

const t = translatorFor('en');

// A stand-in for the sidecar's ticket endpoint: records every request, answers as told.
let server: Server;
let base = '';
let requests: { method: string; url: string }[] = [];
let answer: { status: number; body: unknown } = { status: 200, body: { ticket: 'tk/+ 1' } };

beforeAll(async () => {
  server = createServer((req, res) => {
    requests.push({ method: req.method ?? '', url: req.url ?? '' });
    res.writeHead(answer.status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(answer.body));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((ok) => server.close(() => ok())));

let alerts: string[];
let errors: unknown[][];
beforeEach(() => {
  requests = [];
  answer = { status: 200, body: { ticket: 'tk/+ 1' } };
  alerts = [];
  errors = [];
  vi.spyOn(window, 'alert').mockImplementation((text) => void alerts.push(String(text)));
  vi.spyOn(console, 'error').mockImplementation((...args) => void errors.push(args));
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__LARKSPIRE_BRIDGE__;
  delete (navigator as { userActivation?: unknown }).userActivation;
});

type Handler = (command: string, args: object) => unknown;
function scriptedBridge(handler: Handler) {
  const calls: [string, object][] = [];
  window.__LARKSPIRE_BRIDGE__ = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      return handler(command, args);
    },
  };
  return calls;
}

const saved: AttachmentInfo = {
  id: 1,
  attachment_id: 'a/1',
  filename: 'report.pdf',
  absolute_file_path: '/home/u/.larkspire/attachments/report.pdf',
  file_path: 'attachments/report.pdf',
  size_bytes: 10,
};
const context = () => ({ api: new ApiClient(base, 'secret'), folder: 'inbox', t });

describe('openAttachment', () => {
  it('opens the saved file through the host and sends no request', async () => {
    const calls = scriptedBridge(() => null);
    await openAttachment(saved, context());
    expect(calls).toEqual([['open_path_detached', { path: saved.absolute_file_path }]]);
    expect(requests).toEqual([]);
  });

  it('falls back to exactly one ticket and hands the ticketed URL to the opener', async () => {
    const calls = scriptedBridge((command) => {
      if (command === 'open_path_detached') throw 'outside the attachments directory';
      return null;
    });
    await openAttachment(saved, context());
    expect(requests).toEqual([{ method: 'POST', url: '/api/attachment/a%2F1/ticket?db=inbox' }]);
    expect(calls).toEqual([
      ['open_path_detached', { path: saved.absolute_file_path }],
      ['plugin:shell|open', { path: `${base}/api/attachment/a%2F1?db=inbox&t=tk%2F%2B%201` }],
    ]);
    expect(errors).toEqual([
      ['open_path_detached failed, falling back to API URL:', 'outside the attachments directory'],
    ]);
    expect(alerts).toEqual([]);
  });

  it('asks for a ticket at once when the attachment has no full path', async () => {
    const calls = scriptedBridge(() => null);
    await openAttachment({ ...saved, absolute_file_path: '' }, context());
    expect(requests).toHaveLength(1);
    expect(calls.map(([command]) => command)).toEqual(['plugin:shell|open']);
  });

  it.each([
    [503, {}, 'Service temporarily unavailable. Please try again shortly.'],
    [404, { detail: 'No such attachment.' }, 'No such attachment.'],
    [500, {}, 'HTTP 500'],
  ])('reports a ticket answered with %i in an alert', async (status, body, text) => {
    const calls = scriptedBridge(() => null);
    answer = { status, body };
    await openAttachment({ ...saved, absolute_file_path: undefined }, context());
    expect(alerts).toEqual([text]);
    expect(errors.map(([first]) => first)).toEqual(['Attachment ticket request failed:']);
    expect(calls).toEqual([]);
  });

  it('shows the fallback text when the sidecar cannot be reached at all', async () => {
    await openAttachment(saved, { ...context(), api: new ApiClient('http://127.0.0.1:1', '') });
    expect(alerts).toHaveLength(1);
    expect(alerts[0]).not.toBe('');
    expect(errors.map(([first]) => first)).toEqual(['Attachment ticket request failed:']);
  });

  it('says the API is not ready when there is no client', async () => {
    const calls = scriptedBridge(() => null);
    await openAttachment(saved, { ...context(), api: null });
    expect(alerts).toEqual(['The Larkspire API is not ready yet.']);
    expect(calls).toEqual([]);
  });

  it('without a bridge opens the ticketed URL in a new window', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openAttachment(saved, context());
    expect(requests).toHaveLength(1);
    expect(open).toHaveBeenCalledWith(
      `${base}/api/attachment/a%2F1?db=inbox&t=tk%2F%2B%201`,
      '_blank',
      'noopener,noreferrer',
    );
  });
});

describe('openExternal', () => {
  it('logs an opener refusal and shows nothing', async () => {
    scriptedBridge(() => {
      throw 'not allowed by the validation';
    });
    openExternal('file:///etc/passwd');
    await vi.waitFor(() => expect(errors).toEqual([['shell.open failed:', 'not allowed by the validation']]));
    expect(alerts).toEqual([]);
  });

  it('navigates the page itself when the browser would refuse a pop-up', () => {
    Object.defineProperty(navigator, 'userActivation', { value: { isActive: false }, configurable: true });
    const open = vi.spyOn(window, 'open');
    openExternal('#refused-popup');
    expect(open).not.toHaveBeenCalled();
    expect(window.location.hash).toBe('#refused-popup');
  });
});

describe('copyAttachmentPath', () => {
  it.each([
    ['accepts', () => Promise.resolve()],
    ['refuses', () => Promise.reject(new DOMException('denied', 'NotAllowedError'))],
  ])('shows the notice when the clipboard %s the path', async (_, writeText) => {
    const write = vi.fn(writeText);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    await copyAttachmentPath({ ...saved, absolute_file_path: '' }, t);
    expect(write).toHaveBeenCalledWith('attachments/report.pdf');
    expect(alerts).toEqual(['File path copied:\nattachments/report.pdf']);
  });

  it('copies the full path when there is one, also without any clipboard', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    await copyAttachmentPath(saved, translatorFor('ar'));
    expect(alerts).toEqual([`تم نسخ مسار الملف:\n${saved.absolute_file_path}`]);
  });
});
