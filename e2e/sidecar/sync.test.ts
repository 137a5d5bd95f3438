// Sync runs over real HTTP: a connected fixture mailbox archived by the real api process.
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

import { finishedRun, startApi, type ApiProcess } from './api_process';
import { addToMaildir, numbered, writeMaildir } from './mailbox_fixture';

const syncBody = { limit: 50000, folder: 'Inbox', with_attachments: true, full_history: true };

let api: ApiProcess | undefined;
afterEach(async () => {
  await api?.dispose();
  api = undefined;
});

async function connectedApi(messages: number): Promise<{ api: ApiProcess; mailbox: string }> {
  const started = await startApi();
  const mailbox = await writeMaildir(path.join(started.home, 'Mail'), numbered('first', messages));
  await started.setPlan({ action: 'complete', paths: [mailbox] });
  expect((await started.request('POST', '/api/auth/start')).status).toBe(200);
  return { api: started, mailbox };
}

/** The outcome of the run that was just started, once it has ended. */
async function total(a: ApiProcess): Promise<number> {
  return (await a.request('GET', '/api/stats')).body.total_emails;
}

describe('sync runs', () => {
  it('archives the mailbox, then only what is new', async () => {
    let mailbox: string;
    ({ api, mailbox } = await connectedApi(5));
    expect((await api.request('GET', '/api/status')).body.last_archive).toBeNull();

    const start = await api.request('POST', '/api/archive', syncBody);
    expect(start.status).toBe(200);
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', imported: 5, folder: 'Inbox' });
    expect(await total(api)).toBe(5);
    const recent = await api.request('GET', '/api/recent?limit=10000&db=inbox');
    expect(recent.body.results.map((m: any) => m.subject).sort()).toEqual(
      numbered('first', 5).map((m) => m.subject).sort(),
    );

    await addToMaildir(mailbox, numbered('second', 2));
    expect((await api.request('POST', '/api/archive', { ...syncBody, full_history: false })).status).toBe(200);
    const second = await finishedRun(api);
    expect(second).toMatchObject({ status: 'completed', imported: 2 });
    expect(await total(api)).toBe(7);

    // Nothing new: completed, with the reason the page can show.
    expect((await api.request('POST', '/api/archive', { ...syncBody, full_history: false })).status).toBe(200);
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', imported: 0, reason: 'no_new_mail' });

    // The outcome survives a restart.
    const home = api.home;
    await api.stop();
    api = await startApi({ home });
    expect((await api.request('GET', '/api/status')).body).toMatchObject({
      authenticated: true,
      last_archive: { status: 'completed', reason: 'no_new_mail' },
    });
  });

  it('honours the limit and archives the folder it names', async () => {
    let mailbox: string;
    ({ api, mailbox } = await connectedApi(5));
    await writeMaildir(path.join(mailbox, '.Sent'), numbered('sent', 2));

    await api.request('POST', '/api/archive', { ...syncBody, limit: 3 });
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', imported: 3 });
    await api.request('POST', '/api/archive', syncBody);
    // The rest of the inbox, and its Sent subfolder under "sent".
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', imported: 4, duplicates: 3 });
    expect((await api.request('GET', '/api/recent?limit=10000&db=sent')).body.results).toHaveLength(2);
    expect((await api.request('GET', '/api/recent?limit=10000&db=inbox')).body.results).toHaveLength(5);

    await api.request('POST', '/api/archive', { ...syncBody, folder: 'Sent' });
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', imported: 0, reason: 'no_new_mail' });

    await api.request('POST', '/api/archive', { ...syncBody, folder: 'Projects' });
    expect(await finishedRun(api)).toMatchObject({
      status: 'failed',
      reason: 'fetch_failed',
      detail: expect.stringContaining('has no folder named "Projects"'),
    });
  });

  it('runs one sync at a time and checks what it is asked', async () => {
    ({ api } = await connectedApi(2000));
    const [first, second] = await Promise.all([
      api.request('POST', '/api/archive', syncBody),
      api.request('POST', '/api/archive', syncBody),
    ]);
    expect([first.status, second.status].sort()).toEqual([200, 503]);
    expect([first, second].find((a) => a.status === 503)!.body.detail).toMatch(/already running/);
    expect(await finishedRun(api)).toMatchObject({ status: 'completed', imported: 2000 });

    const bad = [{ limit: 0 }, { limit: 'many' }, { folder: '' }, { full_history: 'yes' }, [1]];
    for (const body of bad) {
      const answer = await api.request('POST', '/api/archive', body);
      expect(answer.status, JSON.stringify(body)).toBe(400);
      expect(typeof answer.body.detail).toBe('string');
    }
  });

  it('reports a run cut short by the end of the process as failed, and the archive stays whole', async () => {
    ({ api } = await connectedApi(3000));
    expect((await api.request('POST', '/api/archive', syncBody)).status).toBe(200);
    const home = api.home;
    await api.stop('SIGKILL');
    api = await startApi({ home });
    const status = (await api.request('GET', '/api/status')).body;
    expect(status).toMatchObject({ authenticated: true, last_archive: { status: 'failed', reason: 'interrupted' } });
    expect(status.last_archive.detail).toMatch(/interrupted because the Larkspire API stopped/);

    await api.request('POST', '/api/archive', syncBody);
    const resumed = await finishedRun(api);
    expect(resumed).toMatchObject({ status: 'completed' });
    expect(resumed.imported + resumed.duplicates).toBe(3000);
    expect(await total(api)).toBe(3000);
  });

  it('reports a mailbox that cannot be read as fetch_failed', async () => {
    let mailbox: string;
    ({ api, mailbox } = await connectedApi(3));
    await rm(mailbox, { recursive: true });
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
    expect((await api.request('POST', '/api/archive', syncBody)).status).toBe(200);
    const run = await finishedRun(api);
    expect(run).toMatchObject({ status: 'failed', reason: 'fetch_failed' });
    expect(run.detail).toContain(mailbox);
  });

  it('keeps the archive after logout and refuses to sync until connected again', async () => {
    ({ api } = await connectedApi(4));
    await api.request('POST', '/api/archive', syncBody);
    await finishedRun(api);

    expect(await api.request('POST', '/api/auth/logout')).toEqual({ status: 200, body: { authenticated: false } });
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
    expect(await total(api)).toBe(4);
    expect((await api.request('GET', '/api/recent?limit=10000&db=all')).body.results).toHaveLength(4);
    const refused = await api.request('POST', '/api/archive', syncBody);
    expect(refused.status).toBe(401);
    expect(refused.body.detail).toMatch(/No mailbox is connected/);

    // Forgotten across a restart too.
    const home = api.home;
    await api.stop();
    api = await startApi({ home });
    expect((await api.request('GET', '/api/status')).body.authenticated).toBe(false);
  });
});
