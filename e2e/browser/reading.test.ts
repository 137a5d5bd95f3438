// Reading the archive from the keyboard in the built page: the list's focus and keys, the
// search shortcuts, the two-line previews and the header, in both directions of writing.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { makeEmails } from './emails';
import { pageSuite, type ApiRequest } from './harness';
import { fakeMailbox } from './mailbox';

const langs = ['en', 'ar'] as const;

describe('reading by keyboard in chromium', () => {
  const suite = pageSuite();

  async function open(lang: 'en' | 'ar', authenticated = true): Promise<{ page: Page; requests: ApiRequest[] }> {
    const context = await suite.newContext();
    context.setDefaultTimeout(15000);
    const requests = await fakeMailbox(context, { lang, authenticated, totalEmails: 25000, emails: makeEmails(10000) });
    const page = await context.newPage();
    await page.goto(`${suite.origin()}/`);
    await page.locator('[role="listitem"]').first().waitFor();
    return { page, requests };
  }

  const focused = (page: Page) =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      return {
        row: el.getAttribute('role') === 'listitem' ? Number(el.getAttribute('aria-posinset')) : null,
        tag: el.tagName,
        outline: `${style.outlineStyle} ${style.outlineWidth}`,
      };
    });
  const shownSubject = (page: Page) => page.locator('[data-pane="reading"] h2').textContent();

  it.each(langs)('reaches the list with Tab and opens messages with the arrow keys and Enter (%s)', async (lang) => {
    const { page } = await open(lang);
    await page.locator('[role="tab"]').last().focus();
    await page.keyboard.press('Tab');
    expect(await focused(page)).toEqual({ row: 1, tag: 'DIV', outline: 'solid 2px' });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.locator('[role="listitem"][aria-current="true"][aria-posinset="3"]').waitFor();
    expect(await shownSubject(page)).toBe(makeEmails(3)[2].subject);
    expect((await focused(page)).row).toBe(3);

    // End reaches the last of 10000 rows, drawn once scrolled there; PageUp goes back a page.
    await page.keyboard.press('End');
    await page.locator('[role="listitem"][aria-current="true"][aria-posinset="10000"]').waitFor();
    expect((await focused(page)).row).toBe(10000);
    await page.keyboard.press('PageUp');
    const up = (await focused(page)).row!;
    expect(up).toBeLessThan(10000);
    expect(up).toBeGreaterThan(10000 - 10);
    await page.keyboard.press('Home');
    await page.locator('[role="listitem"][aria-current="true"][aria-posinset="1"]').waitFor();
    // Tab leaves the list from its focused row, and Shift+Tab comes back to that row.
    await page.keyboard.press('Shift+Tab');
    expect((await focused(page)).row).toBeNull();
    await page.keyboard.press('Tab');
    expect((await focused(page)).row).toBe(1);
  });

  it('keeps the focus on its row while the list scrolls past it and back', async () => {
    const { page } = await open('en');
    await page.locator('[role="listitem"][aria-posinset="3"]').click();
    const focusedRow = () => page.evaluate(() => document.activeElement?.getAttribute('aria-posinset') ?? null);
    const scrollBy = (dy: number) =>
      page.evaluate(
        (d) =>
          new Promise<void>((done) => {
            document.querySelector('[role="list"]')!.scrollTop += d;
            requestAnimationFrame(() => requestAnimationFrame(() => done()));
          }),
        dy,
      );
    const seen = [];
    // Row 3 stays drawn up to 780 px (three rows beyond the first in view); rows 1 and 2 go.
    for (const dy of [120, 120, 120, 120, 120, 120, -360, -360]) {
      await scrollBy(dy);
      seen.push(await focusedRow());
    }
    expect(seen).toEqual(Array(8).fill('3'));
  });

  it.each(langs)('goes to the search box with "/" and Ctrl+F, and Esc brings the recent list back (%s)', async (lang) => {
    const { page, requests } = await open(lang);
    const box = page.locator('form[role="search"] input');
    await page.locator('[role="listitem"]').first().focus();
    await page.keyboard.press('/');
    expect(await box.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('report/2');
    expect(await box.inputValue()).toBe('report/2');
    await page.keyboard.press('Enter');
    await expect.poll(() => requests.filter((r) => r.path === '/api/search').length).toBe(1);
    await page.locator('[role="listitem"]').first().waitFor();
    const recentBefore = requests.filter((r) => r.path === '/api/recent').length;
    await page.keyboard.press('Escape');
    expect(await box.inputValue()).toBe('');
    await expect.poll(() => requests.filter((r) => r.path === '/api/recent').length).toBe(recentBefore + 1);
    // Ctrl+F leaves the browser's own find bar alone and selects the box's text.
    await page.locator('[role="listitem"]').first().waitFor();
    await box.fill('typed');
    await page.locator('[role="listitem"]').first().focus();
    await page.keyboard.press('Control+f');
    expect(await box.evaluate((el: HTMLInputElement) => [el === document.activeElement, el.selectionStart, el.selectionEnd])).toEqual([
      true,
      0,
      5,
    ]);
    // The clear button sits at the box's end side, the search icon at its start.
    const [boxRect, clearRect, iconRect] = await page.evaluate(() =>
      ['form[role="search"] input', 'form[role="search"] button', 'form[role="search"] svg'].map((sel) => {
        const r = document.querySelector(sel)!.getBoundingClientRect();
        return { left: r.left, right: r.right };
      }),
    );
    const mid = (boxRect.left + boxRect.right) / 2;
    expect(lang === 'ar' ? clearRect.right < mid : clearRect.left > mid).toBe(true);
    expect(lang === 'ar' ? iconRect.left > mid : iconRect.right < mid).toBe(true);
  });

  it.each(langs)('fills two preview lines of a row and cuts the second (%s)', async (lang) => {
    const { page } = await open(lang);
    const lines = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[role="listitem"] p')].slice(0, 4).map((p) => {
        const lineHeight = parseFloat(getComputedStyle(p).lineHeight);
        return { lines: Math.round(p.clientHeight / lineHeight), cut: p.scrollHeight > p.clientHeight };
      }),
    );
    // makeEmails: rows 0..3 hold a long preview.
    expect(lines).toEqual(Array(4).fill({ lines: 2, cut: true }));
  });

  it.each([
    ['en', true],
    ['en', false],
    ['ar', true],
    ['ar', false],
  ] as const)('keeps the title and the buttons on one line at 1200 px (%s, signed in: %s)', async (lang, authenticated) => {
    const { page } = await open(lang, authenticated);
    const rows = await page.evaluate(() => {
      const title = document.querySelector('[data-pane="list"] h1')!;
      return [title, ...title.nextElementSibling!.children].map((e) => {
        const r = e.getBoundingClientRect();
        return Math.round(r.top + r.height / 2);
      });
    });
    expect(new Set(rows).size).toBe(1);
    // Each button still has its name, for its tooltip and for assistive technology.
    const names = await page.locator('[data-pane="list"] h1 + div > button').evaluateAll((buttons) =>
      buttons.map((b) => [b.textContent?.trim() !== '', (b as HTMLElement).title !== '']),
    );
    expect(names.every(([text, title]) => text && title)).toBe(true);
  });
});
