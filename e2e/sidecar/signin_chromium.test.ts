// The sign-in page in a real browser: the sidecar's own page, styles allowed by its
// policy, the form posted by chromium itself.
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';

import { launchBrowser, saveScreenshot, type BrowserHandle } from '../browser/harness';
import { startApi, type ApiProcess } from './api_process';
import { startDovecot } from './dovecot';
import { startMsCloud } from './standin/ms-cloud.mjs';
import { writeMaildir } from './mailbox_fixture';

let api: ApiProcess;
let browser: BrowserHandle;
beforeAll(async () => {
  [api, browser] = await Promise.all([startApi(), launchBrowser()]);
});
afterAll(async () => {
  await Promise.all([api?.dispose(), browser?.close()]);
});

it('connects a mailbox through the page in chromium', async () => {
  const mailbox = await writeMaildir(path.join(api.home, 'Mail'), []);
  await api.setPlan({ action: 'ignore' });
  const start = api.request('POST', '/api/auth/start');
  let url: string | undefined;
  while (!(url = (await api.opened())[0])) await new Promise((r) => setTimeout(r, 20));

  const context = await browser.browser.newContext({ locale: 'ar-EG' });
  const page = await context.newPage();
  const refused: string[] = [];
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) refused.push(message.text());
  });
  await page.goto(url);
  expect(await page.locator('html').getAttribute('dir')).toBe('rtl');
  // The inline style sheet is admitted by its hash: the page is dark, not the default white.
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)).toBe(
    'rgb(2, 6, 23)',
  );

  await page.click('label[for=kind-local]');
  await page.fill('#path', path.join(api.home, 'nowhere'));
  await page.click('#local button[type=submit]');
  await expect.poll(() => page.locator('[role=alert]').textContent()).toBe('لا يوجد شيء في هذا المسار.');
  expect(await page.inputValue('#path')).toBe(path.join(api.home, 'nowhere'));
  await saveScreenshot(page, 'sidecar-signin-problem');

  await page.fill('#path', mailbox);
  await page.press('#path', 'Enter');
  await expect.poll(() => page.locator('h1').textContent()).toBe('تم ربط صندوق البريد');
  expect(await start).toEqual({ status: 200, body: { authenticated: true } });
  expect(refused).toEqual([]);
  await context.close();
});

it('goes on to the identity platform and back for Outlook in chromium', async () => {
  const cloud = await startMsCloud();
  const outlook = await startApi({ env: cloud.env() });
  try {
    await outlook.setPlan({ action: 'ignore' });
    const start = outlook.request('POST', '/api/auth/start');
    let url: string | undefined;
    while (!(url = (await outlook.opened())[0])) await new Promise((r) => setTimeout(r, 20));
    // Chromium does not know the stand-in's throw-away CA; the sidecar does.
    const context = await browser.browser.newContext({ locale: 'en-US', ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const refused: string[] = [];
    page.on('console', (message) => {
      if (/Content Security Policy/i.test(message.text())) refused.push(message.text());
    });
    await page.goto(url);
    expect(await page.isChecked('#kind-outlook')).toBe(true);
    await saveScreenshot(page, 'sidecar-signin-chooser');
    // No application id in this build: Advanced is open for one.
    await page.fill('#client_id', cloud.clientId);
    await page.click('#outlook button[type=submit]');
    await expect.poll(() => page.locator('h1').textContent()).toBe('Mailbox connected');
    expect(new URL(page.url()).pathname).toBe('/auth/callback');
    expect(await start).toEqual({ status: 200, body: { authenticated: true } });
    expect(refused).toEqual([]);
    await context.close();
  } finally {
    await outlook.dispose();
    await cloud.close();
  }
});

it('signs an IMAP mailbox in with Microsoft in chromium', async () => {
  const cloud = await startMsCloud();
  const dovecot = await startDovecot({ user: cloud.account, introspection: cloud.introspectionUrl });
  const imap = await startApi({ env: cloud.env() });
  try {
    await imap.setPlan({ action: 'ignore' });
    const start = imap.request('POST', '/api/auth/start');
    let url: string | undefined;
    while (!(url = (await imap.opened())[0])) await new Promise((r) => setTimeout(r, 20));
    const context = await browser.browser.newContext({ locale: 'en-US', ignoreHTTPSErrors: true });
    const page = await context.newPage();
    await page.goto(url);
    // The application id under the Outlook choice's Advanced serves this sign-in too.
    await page.fill('#client_id', cloud.clientId);
    await page.click('label[for=kind-imap]');
    await page.fill('#imap_server', '127.0.0.1');
    await page.fill('#imap_port', String(dovecot.port));
    await page.selectOption('#imap_security', 'none');
    await saveScreenshot(page, 'sidecar-signin-imap');
    // No password: this button does not need one.
    await page.click('#imap_microsoft');
    await expect.poll(() => page.locator('h1').textContent()).toBe('Mailbox connected');
    expect(await start).toEqual({ status: 200, body: { authenticated: true } });
    expect((await imap.request('GET', '/api/status')).body.mailbox).toMatchObject({ login: 'xoauth2', address: cloud.account });
    await context.close();
  } finally {
    await imap.dispose();
    await dovecot.stop();
    await cloud.close();
  }
});
