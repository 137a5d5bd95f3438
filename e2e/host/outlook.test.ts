// An Outlook account in the real host: the stand-in browser signs in at the stand-in
// identity platform, the first sync archives the stand-in Graph's Inbox and Sent Items, and
// a revoked sign-in shows the expired-session text after Sync Now.
import { afterEach, expect, it } from 'vitest';

import { en } from '../../src/lib/i18n/en';
import { startMsCloud, type MsCloud } from '../sidecar/standin/ms-cloud.mjs';
import { startApp, type App } from './app';
import { clickTab, listView, waitForRows, waitForSyncMark } from './page_probe';

let app: App | undefined;
let cloud: MsCloud | undefined;
afterEach(async () => {
  await app?.dispose();
  await cloud?.close();
});

function mime(n: number, subject: string, from: string): string {
  return [`From: ${from}`, 'To: Ada <ada@example.org>', `Subject: ${subject}`,
    `Date: Tue, ${10 + n} Dec 2024 09:00:00 +0000`, `Message-ID: <outlook-${n}@cloud.example>`,
    'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '', `${subject}, in full.`, ''].join('\r\n');
}

it('connects Outlook, lists its Inbox and Sent Items, and asks for a new sign-in once revoked', async () => {
  cloud = await startMsCloud();
  cloud.addMessage('inbox', mime(1, 'Budget for next year', 'Grace <grace@example.org>'));
  cloud.addMessage('inbox', mime(2, 'Lunch on Friday?', 'Alan <alan@example.org>'));
  cloud.addMessage('sentitems', mime(3, 'Re: Budget for next year', 'Ada <ada@example.org>'));
  app = await startApp({ env: cloud.env(), plan: { action: 'complete', kind: 'outlook', clientId: cloud.clientId } });

  await app.waitForScreen('connect');
  await app.page.click(await app.page.button(en['action.connectOutlook']));
  await app.waitForScreen('main');
  await waitForRows(app.page, ['Budget for next year', 'Lunch on Friday?', 'Re: Budget for next year']);
  await clickTab(app.page, en['folder.sent']);
  await waitForRows(app.page, ['Re: Budget for next year']);
  await clickTab(app.page, en['folder.inbox']);
  await waitForRows(app.page, ['Budget for next year', 'Lunch on Friday?']);
  await app.snapshot('outlook-inbox');

  cloud.expireAccessTokens();
  cloud.revoke('invalid_grant');
  await app.page.click(await app.page.button(en['action.sync']));
  await waitForSyncMark(app.page);
  await app.page.waitFor(
    `return document.querySelector('[data-banner="warning"]')?.textContent.includes(${JSON.stringify(
      en['reason.outlook_session_expired'],
    )}) ? true : null;`,
    30000,
  );
  // Signed out on screen: the header offers Connect again, the archive stays listed.
  await app.page.button(en['action.connect']);
  expect((await listView(app.page)).subjects.sort()).toEqual(['Budget for next year', 'Lunch on Friday?']);
  await app.snapshot('outlook-expired');
});
