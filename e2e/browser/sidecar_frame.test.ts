// The page against the real api process: connect, first sync, list and reading pane.
// The page's origin here is not one the sidecar admits, so its requests reach the
// sidecar through the test (with the sidecar's token) instead of straight from chromium.
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startApi, type ApiProcess } from '../sidecar/api_process';
import { numbered, writeMaildir } from '../sidecar/mailbox_fixture';
import {
  hostBridge,
  installBridge,
  launchBrowser,
  routeApi,
  saveScreenshot,
  servePage,
  type BrowserHandle,
  type PageServer,
} from './harness';
import { FAKE_API_BASE } from './mailbox';

let api: ApiProcess;
let server: PageServer;
let chrome: BrowserHandle;
beforeAll(async () => {
  [api, server, chrome] = await Promise.all([startApi(), servePage(), launchBrowser()]);
});
afterAll(async () => {
  await chrome?.close();
  await server?.close();
  await api?.dispose();
});

it('connects a mailbox from the connect screen and lists what the first sync archived', async () => {
  const mailbox = await writeMaildir(path.join(api.home, 'Mail'), numbered('weekly', 12));
  await api.setPlan({ action: 'complete', paths: [mailbox] });
  const context = await chrome.browser.newContext({ viewport: { width: 1200, height: 800 } });
  await installBridge(context, hostBridge(FAKE_API_BASE));
  await routeApi(context, FAKE_API_BASE, async ({ method, path: route, query, body }) => {
    const search = query.toString();
    const answer = await api.request(method as 'GET' | 'POST', search ? `${route}?${search}` : route, body);
    return { status: answer.status, json: answer.body };
  });
  const page = await context.newPage();
  await page.goto(`${server.origin}/`);

  await page.getByRole('button', { name: 'Connect Outlook Email' }).click();
  // The list follows the settle time after the first sync's start.
  await page.getByText('Showing 12 emails').waitFor({ timeout: 30000 });
  expect(await page.getByRole('listitem').first().getAttribute('aria-setsize')).toBe('12');
  expect(await page.getByRole('button', { name: 'Logout' }).count()).toBe(1);

  await page.getByText('weekly message 3', { exact: true }).click();
  await page.locator('[role="listitem"][aria-current="true"]').waitFor();
  expect(await page.locator('[data-pane="reading"] h2').textContent()).toBe('weekly message 3');
  await saveScreenshot(page, 'main-real-sidecar-en');
  await context.close();
});
