// The stand-in browser: reads $STANDIN_STATE/plan.json and, for "complete", loads the
// sign-in page like a person would, then posts the form: once per planned path for a
// mailbox on this computer, once for Outlook (following the identity platform's redirects
// back to the sidecar), once per planned IMAP post (an "imap_trust" of "from-page" takes the
// fingerprint the page before offered; an "imap_login" of "microsoft" follows the identity
// platform's redirects like the Outlook choice), or Cancel; every answer is kept in pages.jsonl. "ignore" opens
// nothing; "fail" is an opener that fails.
import { appendFileSync, readFileSync } from 'node:fs';
import path from 'node:path';

const state = process.env.STANDIN_STATE;
const plan = JSON.parse(readFileSync(path.join(state, 'plan.json'), 'utf8'));
const url = new URL(process.argv[2]);
const headers = { 'Accept-Language': plan.acceptLanguage ?? 'en-US,en;q=0.9' };
const recordDone = () => appendFileSync(path.join(state, 'finished.txt'), 'done\n');
const record = (entry) => appendFileSync(path.join(state, 'pages.jsonl'), JSON.stringify(entry) + '\n');

async function post(fields) {
  const answer = await fetch(new URL('/signin', url), {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams(fields),
  });
  return { status: answer.status, html: await answer.text(), url: answer.url };
}

if (plan.action === 'fail') {
  recordDone();
  process.exit(3);
}
if (plan.action === 'complete') {
  const form = await fetch(url, { headers });
  const html = await form.text();
  record({ method: 'GET', status: form.status, html });
  const hidden = /name="state" value="([^"]*)"/.exec(html);
  const common = { state: hidden ? hidden[1] : '' };
  // The box "Also archive sent mail": its hidden 0, then 1 when it stays checked.
  const sent = plan.archiveSent === false ? [['archive_sent', '0']] : [['archive_sent', '0'], ['archive_sent', '1']];
  if (plan.kind === 'cancel') {
    record({ method: 'POST', ...(await post({ ...common, action: 'cancel' })) });
  } else if (plan.kind === 'outlook') {
    const fields = [...Object.entries({ ...common, kind: 'outlook', client_id: plan.clientId ?? '', tenant: plan.tenant ?? '' }), ...sent];
    record({ method: 'POST', ...(await post(fields)) });
  } else if (plan.kind === 'imap') {
    let last = html;
    for (const planned of plan.imapPosts ?? []) {
      const offered = /name="imap_trust" value="([^"]*)"/.exec(last);
      const imap = { ...(plan.clientId ? { client_id: plan.clientId } : {}), ...planned };
      if (imap.imap_trust === 'from-page') imap.imap_trust = offered ? offered[1] : '';
      const answer = await post([...Object.entries({ ...common, kind: 'imap', ...imap }), ...sent]);
      record({ method: 'POST', ...answer });
      last = answer.html;
    }
  } else {
    for (const typed of plan.paths ?? []) {
      const fields = [...Object.entries({ ...common, kind: 'local', path: typed }), ...sent];
      record({ method: 'POST', path: typed, ...(await post(fields)) });
    }
  }
}
recordDone();
