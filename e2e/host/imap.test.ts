// An IMAP account in the real host: the stand-in browser fills the sign-in page's IMAP form
// for the tests' Dovecot (implicit TLS, its throw-away CA trusted), the first sync archives
// the server's Inbox and Sent, and the list shows them.
import { afterEach, it } from 'vitest';

import { en } from '../../src/lib/i18n/en';
import { startDovecot, type Dovecot } from '../sidecar/dovecot';
import { startApp, type App } from './app';
import { clickTab, waitForRows } from './page_probe';

let app: App | undefined;
let dovecot: Dovecot | undefined;
afterEach(async () => {
  await app?.dispose();
  await dovecot?.stop();
});

it('connects an IMAP account and lists its Inbox and Sent', async () => {
  dovecot = await startDovecot({ tls: true });
  await dovecot.deliver('INBOX', [
    { id: 'imap-1', subject: 'Garden party on Sunday' },
    { id: 'imap-2', subject: 'Your library books are due' },
  ]);
  await dovecot.deliver('Sent', [{ id: 'imap-3', subject: 'Re: Garden party on Sunday' }]);
  app = await startApp({
    env: { LARKSPIRE_CA_FILE: dovecot.ca },
    plan: {
      action: 'complete',
      kind: 'imap',
      imapPosts: [
        {
          imap_address: dovecot.user,
          imap_server: 'localhost',
          imap_port: String(dovecot.port),
          imap_security: 'tls',
          imap_password: dovecot.password,
        },
      ],
    },
  });

  await app.waitForScreen('connect');
  await app.page.click(await app.page.button(en['action.connectOutlook']));
  await app.waitForScreen('main');
  await waitForRows(app.page, ['Garden party on Sunday', 'Your library books are due', 'Re: Garden party on Sunday']);
  await clickTab(app.page, en['folder.sent']);
  await waitForRows(app.page, ['Re: Garden party on Sunday']);
  await clickTab(app.page, en['folder.inbox']);
  await waitForRows(app.page, ['Garden party on Sunday', 'Your library books are due']);
  await app.snapshot('imap-inbox');
});
