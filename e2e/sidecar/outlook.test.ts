// Outlook accounts over real HTTP: the real api process against the stand-in identity
// platform and Graph (TLS with a throw-away CA), the sign-in completed by the stand-in browser.
import { execFileSync } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { startMsCloud, type MsCloud } from './standin/ms-cloud.mjs';
import { finishedRun, startApi, type ApiProcess } from './api_process';

type Cloud = MsCloud;

const syncBody = { limit: 50000, folder: 'Inbox', with_attachments: true, full_history: true };

let api: ApiProcess | undefined;
let cloud: Cloud | undefined;
afterEach(async () => {
  await api?.dispose();
  await cloud?.close();
  api = cloud = undefined;
});

function mime(id: string, subject: string, from = 'Grace <grace@example.org>'): string {
  return [`From: ${from}`, 'To: ada@example.org', `Subject: ${subject}`, 'Date: Mon, 15 Jan 2024 10:00:00 +0000',
    `Message-ID: <${id}@cloud.example>`, 'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '',
    `Body of ${subject}.`, ''].join('\r\n');
}

function seed(c: Cloud, folder: 'inbox' | 'sentitems', prefix: string, count: number): string[] {
  return Array.from({ length: count }, (_, i) => c.addMessage(folder, mime(`${prefix}-${i}`, `${prefix} ${i}`)));
}

async function signedIn(options: { inbox?: number; sent?: number; env?: Record<string, string> } = {}) {
  const c = await startMsCloud();
  seed(c, 'inbox', 'inbox', options.inbox ?? 3);
  seed(c, 'sentitems', 'sent', options.sent ?? 2);
  const a = await startApi({ env: { ...c.env(), ...options.env } });
  await a.setPlan({ action: 'complete', kind: 'outlook', clientId: c.clientId });
  const start = await a.request('POST', '/api/auth/start');
  return { cloud: c, api: a, start };
}

async function sync(a: ApiProcess, body: object = syncBody): Promise<any> {
  expect((await a.request('POST', '/api/archive', { ...syncBody, ...body })).status).toBe(200);
  return finishedRun(a);
}

const subjects = async (a: ApiProcess, db: string) =>
  ((await a.request('GET', `/api/recent?limit=10000&db=${db}`)).body.results as any[]).map((r) => r.subject).sort();

describe('an Outlook account', () => {
  it('signs in with PKCE, archives Inbox and Sent Items, then only what is new', async () => {
    ({ cloud, api } = await signedIn());
    const [form, choice] = await api.visits();
    expect(form.html).toMatch(/id="kind-outlook" value="outlook" checked/);
    // The stand-in browser came back through the identity platform to the sidecar's callback.
    expect(choice).toMatchObject({ status: 200, url: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/auth\/callback\?/) });
    expect(choice.html).toContain('Mailbox connected');
    expect((await api.request('GET', '/api/status')).body).toMatchObject({
      authenticated: true,
      mailbox: { kind: 'outlook', account: 'ada@example.org', client_id: cloud!.clientId, tenant: 'common' },
    });

    expect(await sync(api)).toMatchObject({ status: 'completed', imported: 5 });
    expect(await subjects(api, 'inbox')).toEqual(['inbox 0', 'inbox 1', 'inbox 2']);
    expect(await subjects(api, 'sent')).toEqual(['sent 0', 'sent 1']);
    // Each copy is recorded as the Graph message it came from, not as the staged file.
    const archive = path.join(api.home, '.local/share/larkspire-pro/data/archive.sqlite3');
    const locations = execFileSync('sqlite3', [archive, 'SELECT source, folder, remote_id FROM message_locations ORDER BY 2, 3'],
      { encoding: 'utf8' }).trim().split('\n');
    expect(locations).toHaveLength(5);
    expect(locations.every((l) => /^outlook\|(inbox|sentitems)\|AAMk[\w=-]+$/.test(l))).toBe(true);
    expect(cloud!.prefers.every((p) => p.includes('IdType="ImmutableId"') && /odata\.maxpagesize=\d+/.test(p))).toBe(true);

    // Next time only the new message is downloaded, though the delta lists an old one again
    // and reports a deleted one; the archive keeps what was deleted.
    const [gone] = seed(cloud!, 'inbox', 'later', 1);
    cloud!.remove(gone);
    const [fresh] = seed(cloud!, 'inbox', 'new', 1);
    expect(fresh).toBeTruthy();
    cloud!.resetCounts();
    expect(await sync(api, { full_history: false })).toMatchObject({ status: 'completed', imported: 1 });
    expect(cloud!.counts.value).toBe(1);
    expect(await subjects(api, 'inbox')).toEqual(['inbox 0', 'inbox 1', 'inbox 2', 'new 0']);

    // A full round downloads nothing archived before.
    cloud!.resetCounts();
    expect(await sync(api)).toMatchObject({ status: 'completed', imported: 0, reason: 'no_new_mail' });
    expect(cloud!.counts.value).toBe(0);
  });

  it('resumes a limited run where it stopped', async () => {
    ({ cloud, api } = await signedIn({ inbox: 7, sent: 0 }));
    cloud!.resetCounts();
    expect(await sync(api, { limit: 3 })).toMatchObject({ status: 'completed', imported: 3 });
    expect(await sync(api, { limit: 3 })).toMatchObject({ status: 'completed', imported: 3 });
    expect(await sync(api)).toMatchObject({ status: 'completed', imported: 1 });
    expect((await api.request('GET', '/api/stats')).body.total_emails).toBe(7);
    // Each message was downloaded once, though the next batch is taken ahead.
    expect(cloud!.counts.value).toBe(7);
  });

  it.each([
    ['an expired access token is renewed once', (c: Cloud) => c.expireAccessTokens(), { status: 'completed', imported: 5 }],
    ['429 with a fractional Retry-After is waited out', (c: Cloud) => c.fail('value', 429, { headers: { 'Retry-After': '2.128' } }), { status: 'completed', imported: 5 }],
    ['503 without Retry-After backs off', (c: Cloud) => c.fail('delta', 503, { code: 'ServiceUnavailable' }), { status: 'completed', imported: 5 }],
    ['a Graph that stays busy ends the run', (c: Cloud) => c.fail('any', 504, { headers: { 'Retry-After': '0.01' }, times: 50 }),
      { status: 'failed', reason: 'fetch_failed', detail: expect.stringContaining('still busy (HTTP 504)') }],
    ['a revoked sign-in asks for a new one', (c: Cloud) => { c.expireAccessTokens(); c.revoke('invalid_grant'); },
      { status: 'failed', reason: 'outlook_session_expired', detail: expect.stringContaining('invalid_grant') }],
    ['conditional access asks for a new one', (c: Cloud) => { c.expireAccessTokens(); c.revoke('interaction_required'); },
      { status: 'failed', reason: 'outlook_session_expired' }],
  ])('%s', async (_name, fault, outcome) => {
    ({ cloud, api } = await signedIn());
    fault(cloud!);
    expect(await sync(api)).toMatchObject(outcome);
    const expired = (outcome as { reason?: string }).reason === 'outlook_session_expired';
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(!expired);
    if (expired) {
      // Also after a restart, until the next sign-in.
      const home = api.home;
      await api.stop();
      api = await startApi({ home, env: cloud!.env() });
      expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
      await api.setPlan({ action: 'complete', kind: 'outlook', clientId: cloud!.clientId });
      expect((await api.request('POST', '/api/auth/start')).status).toBe(200);
      expect((await api.request('GET', '/api/status')).body.authenticated).toBe(true);
    }
  });

  it('starts a full round when the delta state expired, storing nothing twice', async () => {
    ({ cloud, api } = await signedIn());
    expect(await sync(api)).toMatchObject({ imported: 5 });
    seed(cloud!, 'inbox', 'after', 2);
    cloud!.expireDeltaState();
    expect(await sync(api, { full_history: false })).toMatchObject({ status: 'completed', imported: 2, duplicates: 0 });
    expect((await api.request('GET', '/api/stats')).body.total_emails).toBe(7);
  });

  it('rotates the refresh token and keeps it out of logs, files and the process list', async () => {
    ({ cloud, api } = await signedIn());
    cloud!.resetCounts();
    cloud!.expireAccessTokens();
    expect(await sync(api)).toMatchObject({ imported: 5 });
    expect(cloud!.counts.token).toBe(1); // one refresh for four requests in flight
    // The spent token would be refused: the second refresh works only with the rotated one.
    cloud!.expireAccessTokens();
    expect(await sync(api)).toMatchObject({ status: 'completed', reason: 'no_new_mail' });
    expect(cloud!.counts.token).toBe(2);

    const data = path.join(api.home, '.local/share/larkspire-pro/data');
    const secrets = JSON.parse(await readFile(path.join(data, 'secrets.json'), 'utf8'));
    const refresh = secrets['outlook:ada@example.org'];
    expect(refresh).toMatch(/^[\w-]{20,}$/);
    for (const name of await readdir(data)) {
      if (name === 'secrets.json' || name.startsWith('archive.sqlite3') || name === 'attachments') continue;
      const text = await readFile(path.join(data, name)).catch(() => Buffer.from(''));
      expect(text.includes(refresh), name).toBe(false);
    }
    const processes = execFileSync('ps', ['-eo', 'args'], { encoding: 'utf8' });
    expect(processes.includes(refresh)).toBe(false);
    expect(api.output().includes(refresh)).toBe(false);
    expect(api.output()).toContain('no Secret Service answered');

    // Logout removes it.
    expect((await api.request('POST', '/api/auth/logout')).status).toBe(200);
    expect(JSON.parse(await readFile(path.join(data, 'secrets.json'), 'utf8'))).toEqual({});
  });

  it.each([
    ['the user declines', (c: Cloud) => c.decide('access_denied'), 'Microsoft did not complete the sign-in (access_denied).', 'access_denied'],
    ['the code is refused', (c: Cloud) => c.fail('token', 400, { code: 'invalid_grant' }),
      "Microsoft's sign-in service refused the request (invalid_grant).", 'invalid_grant'],
  ])('ends the sign-in when %s, with the platform\'s error code', async (_name, fault, detail, code) => {
    cloud = await startMsCloud();
    api = await startApi({ env: cloud.env() });
    fault(cloud);
    await api.setPlan({ action: 'complete', kind: 'outlook', clientId: cloud.clientId });
    expect(await api.request('POST', '/api/auth/start')).toEqual({ status: 401, body: { detail } });
    expect((await api.visits())[1].html).toContain(`<code dir="ltr">${code}</code>`);
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
  });

  it('explains a missing application id instead of going on', async () => {
    cloud = await startMsCloud();
    api = await startApi({ env: cloud.env() });
    await api.setPlan({ action: 'complete', kind: 'outlook' });
    const pending = api.request('POST', '/api/auth/start');
    const [form, missing] = await api.visits();
    expect(form.html).toContain('has no application id for Microsoft sign-in');
    expect(missing.status).toBe(422);
    expect(cloud.counts.authorize).toBe(0);
    // The page is still there for another choice; Cancel ends the sign-in.
    const state = /name="state" value="([^"]*)"/.exec(form.html)![1];
    await fetch(`${api.base}/signin`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ state, action: 'cancel' }),
    });
    expect(await pending).toEqual({ status: 400, body: { detail: 'The sign-in was cancelled.' } });
  });

  it('refuses the stand-in without its CA', async () => {
    ({ cloud, api } = await signedIn());
    const env = cloud!.env();
    const home = api.home;
    await api.stop();
    api = await startApi({ home, env: { LARKSPIRE_MS_LOGIN_BASE: env.LARKSPIRE_MS_LOGIN_BASE, LARKSPIRE_MS_GRAPH_BASE: env.LARKSPIRE_MS_GRAPH_BASE } });
    expect(await sync(api)).toMatchObject({
      status: 'failed',
      reason: 'fetch_failed',
      detail: expect.stringContaining("certificate was not accepted"),
    });
    expect(cloud!.counts.value + cloud!.counts.delta).toBe(0);
  });
});
