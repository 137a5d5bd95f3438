// An Outlook mailbox over IMAP signed in with Microsoft: the real api process, the stand-in
// identity platform, and a real Dovecot whose oauth2 passdb asks the stand-in about each token.
import { execFileSync } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { finishedRun, startApi, type ApiProcess } from './api_process';
import { startDovecot, type Dovecot } from './dovecot';
import { numbered } from './mailbox_fixture';
import { startMsCloud, type MsCloud } from './standin/ms-cloud.mjs';

const syncBody = { limit: 50000, folder: 'Inbox', with_attachments: true, full_history: true };
const imapScope = 'https://outlook.office.com/IMAP.AccessAsUser.All';

let api: ApiProcess | undefined;
let cloud: MsCloud | undefined;
let dovecot: Dovecot | undefined;
afterEach(async () => {
  await api?.dispose();
  await dovecot?.stop();
  await cloud?.close();
  api = cloud = dovecot = undefined;
});

/** The IMAP choice's fields for the test Dovecot, signed in with Microsoft. */
const microsoftPost = (d: Dovecot, fields: Record<string, string> = {}) => ({
  imap_address: '', imap_server: '127.0.0.1', imap_port: String(d.port), imap_security: 'none',
  imap_login: 'microsoft', ...fields,
});

async function sync(a: ApiProcess): Promise<any> {
  expect((await a.request('POST', '/api/archive', syncBody)).status).toBe(200);
  return finishedRun(a);
}

const subjects = async (a: ApiProcess, db: string) =>
  ((await a.request('GET', `/api/recent?limit=10000&db=${db}`)).body.results as any[]).map((r) => r.subject).sort();

/** The stand-in cloud, a Dovecot that trusts its tokens (or none: no XOAUTH2), and the api. */
async function setUp(options: { xoauth2?: boolean } = {}) {
  cloud = await startMsCloud();
  dovecot = await startDovecot({ user: cloud.account, ...(options.xoauth2 === false ? {} : { introspection: cloud.introspectionUrl }) });
  api = await startApi({ env: cloud.env() });
  return { cloud, dovecot, api };
}

/** One post of the IMAP choice's "Sign in with Microsoft" for each set of fields. */
async function signIn(a: ApiProcess, c: MsCloud, d: Dovecot, ...fields: Record<string, string>[]) {
  const imapPosts = (fields.length ? fields : [{}]).map((f) => microsoftPost(d, f));
  await a.setPlan({ action: 'complete', kind: 'imap', clientId: c.clientId, imapPosts });
  // Answers once the sign-in ends; one that goes on ends with the process.
  const start = a.request('POST', '/api/auth/start');
  start.catch(() => undefined);
  const posts = (await a.visits()).filter((v) => v.method === 'POST');
  return { start, posts };
}

describe('an Outlook mailbox over IMAP', () => {
  it('signs in with Microsoft, archives Inbox and Sent over XOAUTH2 and renews a refused token once', async () => {
    const { cloud: c, dovecot: d, api: a } = await setUp();
    await d.deliver('INBOX', numbered('inbox', 2));
    await d.deliver('Sent', numbered('sent', 1));

    const { start, posts } = await signIn(a, c, d);
    expect((await start).status).toBe(200);
    expect(posts[0]).toMatchObject({ status: 200, url: expect.stringMatching(/\/auth\/callback\?/) });
    expect(posts[0].html).toContain('Mailbox connected');
    // Asked for IMAP access and a refresh token, at the platform and when redeeming the code.
    expect(c.scopes).toHaveLength(2);
    for (const scope of c.scopes) expect(scope.split(' ')).toEqual(expect.arrayContaining([imapScope, 'offline_access']));
    // The address comes from the sign-in.
    expect((await a.request('GET', '/api/status')).body).toMatchObject({
      authenticated: true,
      mailbox: { kind: 'imap', address: c.account, login: 'xoauth2', client_id: c.clientId, tenant: 'common' },
    });

    // The first run uses the token of the sign-in.
    c.resetCounts();
    expect(await sync(a)).toMatchObject({ status: 'completed', imported: 3 });
    expect(c.counts.token).toBe(0);
    expect(await subjects(a, 'inbox')).toEqual(['inbox message 0', 'inbox message 1']);
    expect(await subjects(a, 'sent')).toEqual(['sent message 0']);

    // The server refuses the expired token: one refresh, and the run goes on. (Dovecot delays
    // the next login from an address whose login failed, so such runs take seconds.)
    c.expireAccessTokens();
    await d.deliver('INBOX', numbered('later', 1));
    expect(await sync(a)).toMatchObject({ status: 'completed', imported: 1 });
    expect(c.counts.token).toBe(1);
    // The spent refresh token would be refused: this works only with the rotated one stored.
    c.expireAccessTokens();
    expect(await sync(a)).toMatchObject({ status: 'completed', reason: 'no_new_mail' });
    expect(c.counts.token).toBe(2);

    // After a restart the connection is still there; its first run refreshes the token.
    const home = a.home;
    await a.stop();
    api = await startApi({ home, env: c.env() });
    expect((await api.request('GET', '/api/status')).body).toMatchObject({ authenticated: true, mailbox: { login: 'xoauth2' } });
    await d.deliver('INBOX', numbered('restarted', 1));
    expect(await sync(api)).toMatchObject({ status: 'completed', imported: 1 });
    expect(c.counts.token).toBe(3);

    // No token in the log, a data file other than the store, or the process list.
    const data = path.join(a.home, '.local/share/larkspire-pro/data');
    const processes = execFileSync('ps', ['-eo', 'args'], { encoding: 'utf8' });
    const files = (await readdir(data)).filter((n) => n !== 'secrets.json' && !n.startsWith('archive.sqlite3') && n !== 'attachments');
    const texts = await Promise.all(files.map((n) => readFile(path.join(data, n)).catch(() => Buffer.from(''))));
    expect(c.issued.length).toBeGreaterThanOrEqual(6);
    for (const token of c.issued) {
      expect(a.output().includes(token)).toBe(false);
      expect(api.output().includes(token)).toBe(false);
      expect(processes.includes(token)).toBe(false);
      texts.forEach((text, i) => expect(text.includes(token), files[i]).toBe(false));
    }

    // Logout removes the refresh token.
    expect((await api.request('POST', '/api/auth/logout')).status).toBe(200);
    expect(JSON.parse(await readFile(path.join(data, 'secrets.json'), 'utf8'))).toEqual({});
  });

  it.each([
    ['the refresh token is revoked', (c: MsCloud) => { c.expireAccessTokens(); c.revoke('invalid_grant'); }, 'invalid_grant'],
    ['the server refuses even a fresh token', (c: MsCloud) => c.refuseAtServer(), 'refused a fresh sign-in'],
  ])('ends the run as an expired session when %s', async (_name, fault, detail) => {
    const { cloud: c, dovecot: d, api: a } = await setUp();
    await d.deliver('INBOX', numbered('inbox', 1));
    expect((await (await signIn(a, c, d)).start).status).toBe(200);
    fault(c);
    c.resetCounts();
    expect(await sync(a)).toMatchObject({ status: 'failed', reason: 'outlook_session_expired', detail: expect.stringContaining(detail) });
    expect(c.counts.token).toBe(1);
    // The page then offers Connect.
    expect((await a.request('GET', '/api/status')).body.authenticated).toBe(false);
  });

  it('says so on the IMAP choice when the server takes no Microsoft sign-in, and keeps nothing', async () => {
    // A wrong application id, then no XOAUTH2 offered: told before the browser goes to Microsoft.
    let { cloud: c, dovecot: d, api: a } = await setUp({ xoauth2: false });
    let { start, posts } = await signIn(a, c, d, { client_id: 'not an id' }, {});
    expect(posts.map((p) => p.status)).toEqual([422, 422]);
    expect(posts[0].html).toContain('Sign-in with Microsoft needs a valid application id and tenant.');
    expect(posts[1].html).toContain('The server offers no way to sign in that Larkspire Pro can use on this connection.');
    expect(posts[1].html).toMatch(/id="kind-imap" value="imap" checked/);
    expect(c.counts.authorize).toBe(0);
    // A typed address that the token does not open: the form again, after the sign-in.
    await a.dispose();
    await d.stop();
    await c.close();
    ({ cloud: c, dovecot: d, api: a } = await setUp());
    ({ start, posts } = await signIn(a, c, d, { imap_address: 'someone.else@example.org' }));
    expect(posts[0]).toMatchObject({ status: 422, url: expect.stringMatching(/\/auth\/callback\?/) });
    expect(posts[0].html).toContain('The server refused the Microsoft sign-in for this address.');
    expect(posts[0].html).toContain('value="someone.else@example.org"');
    // Nothing kept: no connection, no token; the sign-in waits for another try.
    const data = path.join(a.home, '.local/share/larkspire-pro/data');
    expect((await readdir(data)).filter((n) => n === 'connection.json' || n === 'secrets.json')).toEqual([]);
    expect((await a.request('GET', '/api/status')).body.authenticated).toBe(false);
    await expect(Promise.race([start, new Promise((resolve) => setTimeout(() => resolve('pending'), 200))])).resolves.toBe('pending');
  });
});
