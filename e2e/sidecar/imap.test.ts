// Connecting an IMAP account on the sign-in page and syncing it, over real HTTP against the
// real api process and a real Dovecot.
import { execFileSync } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { finishedRun, startApi, type ApiProcess } from './api_process';
import { startDovecot, type Dovecot } from './dovecot';
import { numbered } from './mailbox_fixture';

const syncBody = { limit: 50000, folder: 'Inbox', with_attachments: true, full_history: true };

let api: ApiProcess | undefined;
let dovecot: Dovecot | undefined;
afterEach(async () => {
  await api?.dispose();
  await dovecot?.stop();
  api = dovecot = undefined;
});

function account(d: Dovecot, fields: Record<string, string> = {}): Record<string, string> {
  return {
    imap_address: d.user,
    imap_server: '127.0.0.1',
    imap_port: String(d.port),
    imap_security: 'tls',
    imap_password: d.password,
    ...fields,
  };
}

/** Whether a TCP connection to this loopback port is established (read from /proc/net/tcp). */
async function connectedTo(port: number): Promise<boolean> {
  const rows = (await readFile('/proc/net/tcp', 'utf8')).trim().split('\n').slice(1);
  const hex = port.toString(16).toUpperCase().padStart(4, '0');
  return rows.some((row) => {
    const [, , remote, state] = row.trim().split(/\s+/);
    return remote.endsWith(`:${hex}`) && state === '01';
  });
}

async function subjects(a: ApiProcess, db: string): Promise<string[]> {
  const { body } = await a.request('GET', `/api/recent?limit=10000&db=${db}`);
  return body.results.map((m: any) => m.subject).sort();
}

/** A plain loopback Dovecot with `count` messages in its INBOX, connected through the sign-in page. */
async function connectPlain(count: number): Promise<{ server: Dovecot; app: ApiProcess }> {
  const server = (dovecot = await startDovecot());
  await server.deliver('INBOX', numbered('before', count));
  const app = (api = await startApi());
  await app.setPlan({ action: 'complete', kind: 'imap', imapPosts: [account(server, { imap_security: 'none' })] });
  expect((await app.request('POST', '/api/auth/start')).status).toBe(200);
  return { server, app };
}

describe('IMAP accounts', () => {
  it('tells what is wrong, trusts exactly the shown certificate, then syncs Inbox and Sent', async () => {
    dovecot = await startDovecot({ tls: true });
    await dovecot.deliver('INBOX', numbered('inbox', 2));
    await dovecot.deliver('Sent', numbered('sent', 1));
    api = await startApi();
    await api.setPlan({
      action: 'complete',
      kind: 'imap',
      imapPosts: [
        account(dovecot, { imap_port: 'x' }),
        account(dovecot, { imap_server: '127.0.0.1', imap_port: '1' }),
        account(dovecot, { imap_security: 'none', imap_server: '192.0.2.1' }),
        account(dovecot),
        account(dovecot, { imap_trust: 'from-page', imap_password: 'wrong' }),
        account(dovecot, { imap_trust: 'from-page' }),
      ],
    });
    expect((await api.request('POST', '/api/auth/start')).status).toBe(200);
    const posts = (await api.visits()).filter((v) => v.method === 'POST');
    expect(posts.map((p) => p.status)).toEqual([422, 422, 422, 422, 422, 200]);
    expect(posts[0].html).toContain('The port must be a number from 1 to 65535.');
    expect(posts[1].html).toContain('The server could not be reached.');
    expect(posts[2].html).toContain('Without encryption only a server on this computer can be used.');
    expect(posts[3].html).toContain("The server's certificate could not be verified.");
    expect(posts[3].html).toMatch(/<code dir="ltr">([0-9A-F]{2}:){31}[0-9A-F]{2}<\/code>/);
    expect(posts[4].html).toContain('The server refused the email address or the password.');
    // The password is never sent back in a page.
    for (const p of posts) expect(p.html).not.toContain(dovecot.password);

    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(true);
    expect((await api.request('POST', '/api/archive', syncBody)).status).toBe(200);
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', imported: 3 });
    expect(await subjects(api, 'inbox')).toEqual(['inbox message 0', 'inbox message 1']);
    expect(await subjects(api, 'sent')).toEqual(['sent message 0']);
    // Each copy is recorded as the server's message (folder, UIDVALIDITY/UID), not as the staged file.
    const archive = path.join(api.home, '.local/share/larkspire-pro/data/archive.sqlite3');
    const locations = execFileSync('sqlite3', [archive, 'SELECT source, folder, remote_id FROM message_locations ORDER BY 2, 3'],
      { encoding: 'utf8' }).trim().split('\n');
    expect(locations).toEqual([
      expect.stringMatching(/^imap\|INBOX\|\d+\/1$/),
      expect.stringMatching(/^imap\|INBOX\|\d+\/2$/),
      expect.stringMatching(/^imap\|Sent\|\d+\/1$/),
    ]);

    // Only the new message comes with the next run; the page's own request (full history)
    // downloads nothing again either.
    await dovecot.deliver('INBOX', numbered('later', 1));
    await api.request('POST', '/api/archive', { ...syncBody, full_history: false });
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', imported: 1, duplicates: 0 });
    await api.request('POST', '/api/archive', syncBody);
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', found: 0, reason: 'no_new_mail' });
    // The connection record and the sync position hold no password.
    const data = path.join(api.home, '.local/share/larkspire-pro/data');
    for (const file of ['connection.json', 'imap_state.json']) {
      expect(await readFile(path.join(data, file), 'utf8')).not.toContain(dovecot.password);
    }

    // The password changed on the server: the run fails and asks to connect again.
    await dovecot.changePassword('changed-elsewhere');
    await dovecot.deliver('INBOX', numbered('unread', 1));
    await api.request('POST', '/api/archive', syncBody);
    const refused = await finishedRun(api);
    expect(refused).toMatchObject({ status: 'failed', reason: 'imap_login_refused' });
    expect(refused.detail).toContain('connect the account again');
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
  });

  it('says when the server offers no usable login, and keeps nothing', async () => {
    // Dovecot allows no password in the clear on 127.0.0.2: we connect from 127.0.0.1, so it
    // does not count the connection as secure.
    dovecot = await startDovecot({ address: '127.0.0.2', noPlaintext: true });
    api = await startApi();
    await api.setPlan({ action: 'complete', kind: 'imap', imapPosts: [account(dovecot, { imap_server: '127.0.0.2', imap_security: 'none' })] });
    const start = api.request('POST', '/api/auth/start');
    start.catch(() => undefined);
    const [post] = (await api.visits()).filter((v) => v.method === 'POST');
    expect(post.status).toBe(422);
    expect(post.html).toContain('The server offers no way to sign in that Larkspire Pro can use on this connection.');
    expect(post.html).toContain('does not accept a password login on this connection');
    const data = path.join(api.home, '.local/share/larkspire-pro/data');
    expect((await readdir(data)).filter((n) => n === 'connection.json' || n === 'secrets.json')).toEqual([]);
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
  });

  it('disconnects at once while a run waits for a silent server, and keeps nothing', async () => {
    const { server, app } = await connectPlain(2);
    // The server stops where it is: the run's connection is made, then nothing comes (alone,
    // the run would wait for the server's 30 s time-out, and the disconnect with it).
    await server.freeze();
    await app.request('POST', '/api/archive', syncBody);
    await expect.poll(() => connectedTo(server.port), { timeout: 10000 }).toBe(true);
    const logout = app.request('POST', '/api/auth/logout');
    const silence = new Promise((resolve) => setTimeout(resolve, 10000, 'still waiting'));
    expect(await Promise.race([logout.then((r) => r.body), silence])).toEqual({ authenticated: false });
    expect(await finishedRun(app)).toMatchObject({
      status: 'failed', reason: 'interrupted', detail: 'The sync was stopped when the mailbox was disconnected.',
    });
    await server.thaw();
    const data = path.join(app.home, '.local/share/larkspire-pro/data');
    const left = await readdir(data);
    expect(left.filter((n) => n === 'connection.json' || n === 'imap_state.json' || n === 'staging')).toEqual([]);
    if (left.includes('secrets.json')) expect(JSON.parse(await readFile(path.join(data, 'secrets.json'), 'utf8'))).toEqual({});
  });

  it('fails a run when the server is gone, naming the server', async () => {
    const { server, app } = await connectPlain(3);
    await app.request('POST', '/api/archive', syncBody);
    expect(await finishedRun(app)).toMatchObject({ status: 'completed', imported: 3 });

    await server.stop();
    await app.request('POST', '/api/archive', syncBody);
    const lost = await finishedRun(app);
    expect(lost).toMatchObject({ status: 'failed', reason: 'fetch_failed' });
    expect(lost.detail).toMatch(/127\.0\.0\.1:\d+/);
  });
});
