// The sign-in over real HTTP: the real api process, a stand-in browser on PATH.
import { mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import { request } from 'node:http';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { startApi, type ApiProcess } from './api_process';
import { writeMaildir } from './mailbox_fixture';

let api: ApiProcess | undefined;
afterEach(async () => {
  await api?.dispose();
  api = undefined;
});

/** A form post with any headers (fetch would not let a test forge Host). */
function postForm(base: string, fields: Record<string, string>, headers: Record<string, string> = {},
  route = '/signin'): Promise<{ status: number; html: string }> {
  const body = new URLSearchParams(fields).toString();
  return new Promise((resolve, reject) => {
    const req = request(base + route, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body), ...headers },
    }, (res) => {
      let html = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (html += chunk));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, html }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** Resolves once the opener has been started, with the sign-in URL it got. */
async function openedUrl(a: ApiProcess): Promise<URL> {
  for (;;) {
    const [url] = await a.opened();
    if (url) return new URL(url);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('sign-in in the system browser', () => {
  it('connects a mailbox after the page has shown what was wrong with the typed paths', async () => {
    api = await startApi();
    const mailbox = await writeMaildir(path.join(api.home, 'Mail'), []);
    await writeFile(path.join(api.home, 'notes.txt'), 'no mail here\n');
    await mkdir(path.join(api.home, 'photos'));
    await api.setPlan({
      action: 'complete',
      paths: ['', 'Mail', path.join(api.home, 'missing'), path.join(api.home, 'notes.txt'),
        path.join(api.home, 'photos'), '<b>"x"</b>', '~/Mail'],
    });

    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
    const start = await api.request('POST', '/api/auth/start');
    expect(start).toEqual({ status: 200, body: { authenticated: true } });

    const [opened] = await api.opened();
    expect(await api.tokenSeenByOpener()).toBe('unset');
    expect(opened).toMatch(new RegExp(`^${api.base}/signin\\?state=[A-Za-z0-9_-]{43}$`));
    const visits = await api.visits();
    expect(visits.map((v) => v.status)).toEqual([200, 422, 422, 422, 422, 422, 422, 200]);
    const [form, ...posts] = visits;
    expect(form.html).toContain('<html lang="en" dir="ltr">');
    expect(form.html).not.toMatch(/<script|https?:\/\/(?!127\.0\.0\.1)/);
    expect(posts.map((p) => /role="alert">([^<]*)</.exec(p.html)?.[1] ?? 'connected')).toEqual([
      'Enter the path of a mailbox.',
      'Enter a full path that starts with / or ~/.',
      'Nothing exists at this path.',
      expect.stringContaining('This is not a mailbox.'),
      expect.stringContaining('This is not a mailbox.'),
      'Enter a full path that starts with / or ~/.',
      'connected',
    ]);
    // What was typed comes back in the field, escaped.
    expect(posts[5].html).toContain('value="&lt;b&gt;&quot;x&quot;&lt;/b&gt;"');
    expect(posts[6].html).toContain('Mailbox connected');

    const status = await api.request('GET', '/api/status');
    expect(status.body).toMatchObject({ authenticated: true, mailbox: { kind: 'local', path: mailbox } });
    // Remembered in a private file that holds the mailbox and nothing secret.
    const file = path.join(api.home, '.local/share/larkspire-pro/data/connection.json');
    expect((await stat(file)).mode & 0o777).toBe(0o600);
    expect(JSON.parse(await readFile(file, 'utf8'))).toEqual({
      version: 1,
      source: { kind: 'local', path: mailbox, format: 'maildir' },
      archive_sent: true,
    });
    // The state value is used up: the link no longer shows a form.
    expect((await fetch(opened)).status).toBe(410);
  });

  it('answers 424 when no browser can be opened', async () => {
    api = await startApi({ opener: false });
    const missing = await api.request('POST', '/api/auth/start');
    expect(missing.status).toBe(424);
    expect(missing.body.detail).toMatch(/xdg-open could not be started/);
    await api.dispose();

    api = await startApi();
    await api.setPlan({ action: 'fail' });
    const failing = await api.request('POST', '/api/auth/start');
    expect(failing.status).toBe(424);
    expect(failing.body.detail).toMatch(/ended with status 3/);
    // Browsers refuse to run for root, so there the detail says that instead of asking for one.
    expect(failing.body.detail).toMatch(
      process.getuid?.() === 0 ? /refuses to run as root.*normal user/ : /Install a web browser/,
    );
  });

  it('ends a sign-in that nobody completes with a clear detail', async () => {
    api = await startApi({ env: { LARKSPIRE_SIGNIN_TIMEOUT_MS: '1500' } });
    await api.setPlan({ action: 'ignore' });
    const answer = await api.request('POST', '/api/auth/start');
    expect(answer.status).toBe(504);
    expect(answer.body.detail).toBe('The sign-in was not completed within 2 seconds. Click Connect to try again.');
    expect((await fetch((await api.opened())[0])).status).toBe(410);
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
  });

  it('refuses forged posts and lets a second start replace the first', async () => {
    api = await startApi();
    const mailbox = await writeMaildir(path.join(api.home, 'Mail'), []);
    await api.setPlan({ action: 'ignore' });
    const first = api.request('POST', '/api/auth/start');
    const firstUrl = await openedUrl(api);
    await api.setPlan({ action: 'ignore' });
    const second = api.request('POST', '/api/auth/start');
    expect(await first).toMatchObject({ status: 409, body: { detail: expect.stringContaining('replaced') } });
    const url = await openedUrl(api);
    const state = url.searchParams.get('state')!;
    expect(state).not.toBe(firstUrl.searchParams.get('state'));

    const refused = [
      await postForm(api.base, { kind: 'local', path: mailbox }),
      await postForm(api.base, { state: firstUrl.searchParams.get('state')!, kind: 'local', path: mailbox }),
      await postForm(api.base, { state: state.slice(1) + 'A', kind: 'local', path: mailbox }),
      await postForm(api.base, { state, kind: 'local', path: mailbox }, { Origin: 'http://evil.example' }),
      await postForm(api.base, { state, kind: 'local', path: mailbox }, { Host: 'evil.example' }),
    ];
    expect(refused.map((r) => r.status)).toEqual([403, 403, 403, 403, 403]);
    // The state value in the query string does not count for a post.
    const viaQuery = await postForm(api.base, { kind: 'local', path: mailbox }, {}, `/signin?state=${state}`);
    expect(viaQuery.status).toBe(403);
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);

    const accepted = await postForm(api.base, { state, kind: 'local', path: mailbox }, { Origin: api.base });
    expect(accepted.status).toBe(200);
    expect(await second).toEqual({ status: 200, body: { authenticated: true } });
  });

  it('shows the page in Arabic for an Arabic browser', async () => {
    api = await startApi();
    const mailbox = await writeMaildir(path.join(api.home, 'Mail'), []);
    await api.setPlan({ action: 'complete', acceptLanguage: 'fr-FR, ar;q=0.8, en;q=0.5', paths: ['/nowhere', mailbox] });
    expect((await api.request('POST', '/api/auth/start')).status).toBe(200);
    const [form, missing] = await api.visits();
    expect(form.html).toContain('<html lang="ar" dir="rtl">');
    expect(missing.html).toContain('لا يوجد شيء في هذا المسار.');
  });

  it('offers Outlook first, says what is connected and where secrets are, and cancels at once', async () => {
    api = await startApi();
    const mailbox = await writeMaildir(path.join(api.home, 'Mail'), []);
    await api.setPlan({ action: 'complete', kind: 'cancel' });
    expect(await api.request('POST', '/api/auth/start')).toEqual({
      status: 400,
      body: { detail: 'The sign-in was cancelled.' },
    });
    const [form, cancelled] = await api.visits();
    const kinds = [...form.html.matchAll(/id="kind-(\w+)" value="\w+"( checked)?/g)].map((m) => m[1] + (m[2] ?? ''));
    expect(kinds).toEqual(['outlook checked', 'imap', 'local']);
    for (const text of ['Outlook or Microsoft 365', 'Other mail account (IMAP)', 'Mailbox on this computer',
      'No mailbox is connected.', 'Also archive sent mail', '>Cancel<'])
      expect(form.html).toContain(text);
    // No session bus here: the page says that secrets go to a file.
    expect(form.html).toMatch(/id="secrets-file">[^<]*<code dir="ltr">[^<]*secrets\.json</);
    expect(cancelled.html).toContain('Sign-in cancelled');

    await api.setPlan({ action: 'complete', paths: [mailbox], archiveSent: false });
    expect((await api.request('POST', '/api/auth/start')).status).toBe(200);
    await api.visits(); // the stand-in has finished before the next plan
    const file = path.join(api.home, '.local/share/larkspire-pro/data/connection.json');
    expect(JSON.parse(await readFile(file, 'utf8')).archive_sent).toBe(false);

    await api.setPlan({ action: 'complete', kind: 'cancel' });
    expect((await api.request('POST', '/api/auth/start')).status).toBe(400);
    const [again] = await api.visits();
    expect(again.html).toContain(`Connected now: This computer · <bdi dir="ltr">${mailbox}</bdi>`);
    expect(again.html).toMatch(/id="archive_sent" name="archive_sent" value="1">/);
    // Cancelling changed nothing.
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(true);
  });
});
