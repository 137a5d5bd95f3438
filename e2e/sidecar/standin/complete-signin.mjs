// The stand-in browser: reads $STANDIN_STATE/plan.json and, for "complete", loads the
// sign-in page like a person would, then posts the form once per planned path, keeping
// every answer in pages.jsonl. "ignore" opens nothing; "fail" is an opener that fails.
import { appendFileSync, readFileSync } from 'node:fs';
import path from 'node:path';

const state = process.env.STANDIN_STATE;
const plan = JSON.parse(readFileSync(path.join(state, 'plan.json'), 'utf8'));
const url = new URL(process.argv[2]);
const headers = { 'Accept-Language': plan.acceptLanguage ?? 'en-US,en;q=0.9' };
const recordDone = () => appendFileSync(path.join(state, 'finished.txt'), 'done\n');
const record = (entry) => appendFileSync(path.join(state, 'pages.jsonl'), JSON.stringify(entry) + '\n');

if (plan.action === 'fail') {
  recordDone();
  process.exit(3);
}
if (plan.action === 'complete') {
  const form = await fetch(url, { headers });
  const html = await form.text();
  record({ method: 'GET', status: form.status, html });
  const hidden = /name="state" value="([^"]*)"/.exec(html);
  for (const typed of plan.paths ?? []) {
    const answer = await fetch(new URL('/signin', url), {
      method: 'POST',
      headers: { ...headers, 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ state: hidden ? hidden[1] : '', path: typed }),
    });
    record({ method: 'POST', path: typed, status: answer.status, html: await answer.text() });
  }
}
recordDone();
