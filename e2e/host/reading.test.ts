// The whole application as a mail user meets it, in the real host: connecting and reading
// by keyboard only while a first sync of 40,000 messages fills the archive, the count
// growing without a click, the reading pane in both languages, Logout keeping the archive
// on screen, and Ctrl+W closing the window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { ar } from '../../src/lib/i18n/ar';
import { en } from '../../src/lib/i18n/en';
import { fixtureMessages, writeFixtureMaildir, type FixtureMessage } from '../fixtures/mailbox';
import { startApp, type App } from './app';
import { clickRow, listView, waitForRows } from './page_probe';

const MESSAGES = 40000;
const KEY = { tab: '\uE004', enter: '\uE007', escape: '\uE00C', down: '\uE015', control: '\uE009' };
const words = 'report budget meeting invoice travel design review schedule contract update'.split(' ');

const boundary = 'bulk-boundary';

/** Text of many different words, as mail has; each word of it costs the index a little. */
function wordsOf(seed: number, count: number): string {
  let x = seed * 2654435761 + 1;
  const syllables = ['ka', 'lo', 'mi', 'ren', 'tas', 'vor', 'qu', 'el', 'an', 'pri', 'sto', 'zu', 'ne', 'gal', 'dor', 'fi'];
  const out: string[] = [];
  for (let w = 0; w < count; w += 1) {
    let word = '';
    for (let s = 0; s < 2 + (w % 3); s += 1) {
      x = (x * 1103515245 + 12345) % 2147483648;
      word += syllables[x % syllables.length];
    }
    out.push(word);
  }
  return out.join(' ');
}

/**
 * 40,000 messages like a mailbox holds them (half with an HTML part, one in three with an
 * attachment), so that the first sync outlasts the page's first refresh (5 s) with room to
 * spare on a quick machine (20,000 took under 5 s there); newest first by number, behind the
 * two the screenshots read.
 */
export function bulkMessages(): FixtureMessage[] {
  const start = Date.UTC(2023, 0, 1);
  const attachment = Buffer.from('figure,value\n'.repeat(1200)).toString('base64').replace(/.{76}/g, '$&\n');
  const bulk = Array.from({ length: MESSAGES - 2 }, (_, i): FixtureMessage => {
    const word = words[i % words.length];
    const prose = wordsOf(i, 700) + (i % 10 === 3 ? " مرحبا اجتماع تقرير فاتورة مشروع" : "");
    const text = `Hello,\n\nthe ${word} for item ${i} is below.\n\n${prose}\n`;
    const parts = [`--${boundary}`, 'Content-Type: text/plain; charset=utf-8', '', text];
    if (i % 2 === 0) {
      parts.push(`--${boundary}`, 'Content-Type: text/html; charset=utf-8', '', `<p>Hello,</p><p>the <b>${word}</b> for item ${i}.</p><p>${prose}</p>`);
    }
    if (i % 3 === 0) {
      parts.push(`--${boundary}`, `Content-Type: text/csv; name="figures-${i}.csv"`, `Content-Disposition: attachment; filename="figures-${i}.csv"`, 'Content-Transfer-Encoding: base64', '', attachment);
    }
    parts.push(`--${boundary}--`, '');
    return {
      folder: '',
      id: `bulk-${i}@fixture.test`,
      from: `Sender ${i % 97} <sender${i % 97}@example.org>`,
      to: 'me@example.com',
      subject: `Bulk ${word} ${i}`,
      date: new Date(start + i * 60_000).toUTCString().replace('GMT', '+0000'),
      contentType: `multipart/${i % 3 === 0 ? 'mixed' : 'alternative'}; boundary="${boundary}"`,
      body: parts.join('\n'),
    };
  });
  const reading: FixtureMessage[] = [
    {
      folder: '',
      id: 'list-1@fixture.test',
      from: 'Dana Lists <dana@example.com>',
      to: 'Me Myself <me@example.com>, Team <team@example.com>',
      subject: 'Agenda with numbered points',
      date: 'Mon, 01 Dec 2025 09:30:00 +0100',
      contentType: 'text/html; charset=utf-8',
      body:
        '<p>Hello team,</p><p>the agenda for Monday:</p><ol><li>Budget review</li><li>Travel plans</li>' +
        '<li>Any other business</li></ol><p>Notes from last time are <a href="https://example.com/notes">here</a>.</p>' +
        '<blockquote>Last week: all done.</blockquote><p>Dana</p>',
    },
    { ...fixtureMessages()[0], id: 'plain-reading@fixture.test', date: 'Sun, 30 Nov 2025 08:00:00 +0000' },
  ];
  return [...bulk, ...reading];
}

/** The numbers in the count line ("Showing 10,000 of 12,345 emails" gives [10000, 12345]). */
async function countNumbers(app: App): Promise<number[]> {
  const { count } = await listView(app.page);
  return [...count.matchAll(/[\d,]+/g)].map((m) => Number(m[0].replace(/,/g, '')));
}

async function focusedRow(app: App): Promise<number | null> {
  return app.page.execute<number | null>(
    `const el = document.activeElement; return el?.getAttribute('role') === 'listitem' ? Number(el.getAttribute('aria-posinset')) : null;`,
  );
}

/** Presses Tab until a row of the list has focus. */
async function tabToList(app: App) {
  for (let i = 0; i < 20 && (await focusedRow(app)) === null; i += 1) await app.page.pressKeys(KEY.tab);
  expect(await focusedRow(app)).not.toBeNull();
}

describe('reading a large archive in the host', () => {
  let app: App;
  beforeAll(async () => {
    app = await startApp({ writeMailbox: async (dir) => void (await writeFixtureMaildir(dir, bulkMessages())) });
  });
  afterAll(async () => app?.dispose());

  it('connects by keyboard and shows the first sync growing to 40,000 without a click', async () => {
    await app.waitForScreen('connect');
    // The language button comes first, then the connect button.
    await app.page.pressKeys(KEY.tab, KEY.tab);
    expect(await app.page.execute(`return document.activeElement.textContent;`)).toBe(en['action.connectOutlook']);
    await app.page.pressKeys(KEY.enter);
    await app.waitForScreen('main');
    const seen = new Set<number>();
    let last: number[] = [];
    const deadline = Date.now() + 240_000;
    for (;;) {
      last = await countNumbers(app);
      seen.add(Math.max(...last));
      const view = await listView(app.page);
      if (Math.max(...last) === MESSAGES && !view.syncing) break;
      expect(Date.now()).toBeLessThan(deadline);
      await new Promise((ok) => setTimeout(ok, 500));
    }
    // Counts on the way: the list did not stop at the first refresh.
    expect([...seen].filter((n) => n > 0 && n < MESSAGES).length).toBeGreaterThanOrEqual(1);
    expect(last).toEqual([10000, MESSAGES]);
    expect((await listView(app.page)).banners).toEqual({});
    const added = await app.page.execute<string>(`return document.querySelector('[data-mark="added"]')?.textContent;`);
    expect(added).toBe(en['list.runAdded'].replace('{count}', '40,000'));
  }, 300_000);

  it('opens the third message with ↓ ↓ Enter, searches after "/", and Esc comes back', async () => {
    await tabToList(app);
    expect(await focusedRow(app)).toBe(1);
    await app.page.pressKeys(KEY.down, KEY.down, KEY.enter);
    const third = await app.page.execute<string>(
      `return document.querySelectorAll('[role="listitem"]')[2].querySelectorAll('span[dir="auto"]')[1].textContent;`,
    );
    await app.page.waitFor(
      `return document.querySelector('[data-pane="reading"] h2')?.textContent === ${JSON.stringify(third)} ? true : null;`,
    );
    expect(await focusedRow(app)).toBe(3);

    await app.page.pressKeys('/', ...'contract 1238'.split(''), KEY.enter);
    await waitForRows(app.page, ['Bulk contract 1238']);
    await app.page.pressKeys(KEY.escape);
    await app.page.waitFor(`return document.querySelectorAll('[role="listitem"]').length > 5 ? true : null;`);
    expect(await app.page.execute(`return document.querySelector('form[role="search"] input').value;`)).toBe('');
    expect(await countNumbers(app)).toEqual([10000, MESSAGES]);
  }, 120_000);

  it('shows the reading pane of an HTML message with a list and of a plain one, in both languages', async () => {
    for (const texts of [en, ar]) {
      if (texts === ar) {
        await app.page.click(await app.page.findElement('button[lang="ar"]'));
        await app.page.waitFor(`return document.documentElement.dir === 'rtl' ? true : null;`);
      }
      await clickRow(app.page, 'Agenda with numbered points');
      const list = await app.page.execute<{ marker: string; items: number; underline: string }>(`
        const prose = document.querySelector('[data-pane="reading"] .prose');
        return {
          marker: getComputedStyle(prose.querySelector('ol')).listStyleType,
          items: prose.querySelectorAll('ol li').length,
          underline: getComputedStyle(prose.querySelector('a')).textDecorationLine,
        };`);
      expect(list).toEqual({ marker: 'decimal', items: 3, underline: 'underline' });
      await app.snapshot('reading-html');
      await clickRow(app.page, 'Quarterly report draft');
      await app.snapshot('reading-plain');
    }
    await app.page.click(await app.page.findElement('button[lang="en"]'));
    await app.page.waitFor(`return document.documentElement.dir === 'ltr' ? true : null;`);
  }, 120_000);

  it('keeps the archive listed after Logout, and Ctrl+W closes the window', async () => {
    const before = (await listView(app.page)).subjects;
    await app.page.click(await app.page.button(en['action.logout']));
    await app.page.button(en['action.connect']);
    await app.page.waitFor(`return document.querySelector('[data-banner="offline"]') ? true : null;`);
    const after = await listView(app.page);
    expect(after.subjects).toEqual(before);
    expect(await countNumbers(app)).toEqual([10000, MESSAGES]);
    await app.snapshot('logged-out');

    const pid = await app.hostPid();
    // The window may be gone before the driver answers.
    await app.page.pressKeys([KEY.control, 'w']).catch(() => undefined);
    await expect.poll(async () => (await app.hostPid().catch(() => 0)) !== pid, { timeout: 30000, interval: 500 }).toBe(true);
  }, 120_000);
});
