import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  hostBridge,
  installBridge,
  pageSuite,
  saveScreenshot,
} from './harness';
import { makeEmails } from './emails';
import { fakeMailbox, type MailboxOptions } from './mailbox';

const ROW = 130;
const langs = ['en', 'ar'] as const;

describe('page frame in chromium', () => {
  const suite = pageSuite();

  /** bridge "none": a plain browser; "waiting": the host has not found the API yet. */
  async function open(options: MailboxOptions & { bridge?: 'none' | 'waiting' }): Promise<Page> {
    const context = await suite.newContext();
    if (options.bridge) {
      if (options.lang) await context.addInitScript((l) => localStorage.setItem('larkspire.language', l), options.lang);
      if (options.bridge === 'waiting') await installBridge(context, hostBridge(null));
    } else {
      await fakeMailbox(context, options);
    }
    const page = await context.newPage();
    await page.goto(`${suite.origin()}/`);
    return page;
  }

  const mainOptions = (lang: 'en' | 'ar'): MailboxOptions => ({
    lang,
    authenticated: true,
    totalEmails: 25000,
    emails: makeEmails(10000),
  });

  it.each(langs)('screens in %s are drawn as the screenshots show', async (lang) => {
    const starting = await open({ lang, bridge: 'waiting' });
    await starting.locator('[data-screen="startup"] svg.animate-spin').waitFor();
    await saveScreenshot(starting, `startup-${lang}`);

    const failed = await open({ lang, bridge: 'none' });
    await failed.getByRole('alert').waitFor();
    await saveScreenshot(failed, `startup-failed-${lang}`);

    const connect = await open({ lang, authenticated: false, totalEmails: 0 });
    await connect.locator('[data-screen="connect"]').waitFor();
    await saveScreenshot(connect, `connect-${lang}`);

    const main = await open({
      ...mainOptions(lang),
      lastArchive: { status: 'failed', reason: 'outlook_session_expired' },
    });
    await main.locator('[role="listitem"]').nth(2).click();
    await main.locator('[role="listitem"][aria-current="true"]').waitFor();
    await saveScreenshot(main, `main-${lang}`);
    expect(await main.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual([
      lang,
      lang === 'ar' ? 'rtl' : 'ltr',
    ]);
  });

  it('mirrors the selected row border, the row date, the pane divider and the search icon in Arabic', async () => {
    for (const lang of langs) {
      const page = await open(mainOptions(lang));
      await page.locator('[role="listitem"]').nth(1).click();
      const selected = page.locator('[role="listitem"][aria-current="true"]');
      await selected.waitFor();
      const look = await page.evaluate(() => {
        const row = document.querySelector<HTMLElement>('[role="listitem"][aria-current="true"]')!;
        const pane = document.querySelector<HTMLElement>('[data-pane="list"]')!;
        const box = document.querySelector<HTMLElement>('form[role="search"] input')!.getBoundingClientRect();
        const icon = document.querySelector<SVGElement>('form[role="search"] svg')!.getBoundingClientRect();
        const [sender, date] = [...row.querySelectorAll('span')].map((e) => e.getBoundingClientRect());
        const r = getComputedStyle(row);
        const p = getComputedStyle(pane);
        return {
          rowBorder: [r.borderLeftWidth, r.borderRightWidth],
          paneBorder: [p.borderLeftWidth, p.borderRightWidth],
          paneAtLeft: pane.getBoundingClientRect().left === 0,
          iconFromLeft: icon.left - box.left,
          iconFromRight: box.right - icon.right,
          iconFromTop: icon.top - box.top,
          dateAtLeft: date.right < sender.left,
        };
      });
      const rtl = lang === 'ar';
      expect(look.rowBorder).toEqual(rtl ? ['0px', '2px'] : ['2px', '0px']);
      expect(look.paneBorder).toEqual(rtl ? ['1px', '0px'] : ['0px', '1px']);
      expect(look.paneAtLeft).toBe(!rtl);
      expect(rtl ? look.iconFromRight : look.iconFromLeft).toBe(12);
      expect(look.iconFromTop).toBe(12);
      expect(look.dateAtLeft).toBe(rtl);
    }
  });

  it('keeps only the visible rows and three on each side in the DOM of a 10000-entry list', async () => {
    const page = await open(mainOptions('en'));
    const list = page.locator('[role="list"]');
    await list.locator('[role="listitem"]').first().waitFor();
    const drawn = () =>
      page.evaluate(() => {
        const el = document.querySelector<HTMLElement>('[role="list"]')!;
        const rows = [...el.querySelectorAll('[role="listitem"]')].map((r) => Number(r.getAttribute('aria-posinset')) - 1);
        return { rows, S: el.scrollTop, H: el.clientHeight, setSize: el.querySelector('[role="listitem"]')!.getAttribute('aria-setsize') };
      });
    const expected = (S: number, H: number, n = 10000) => {
      const first = Math.min(Math.max(Math.floor(S / ROW), 0), n - 1);
      const last = Math.max(Math.min(Math.ceil((S + H) / ROW) - 1, n - 1), first);
      const from = Math.max(first - 3, 0);
      return Array.from({ length: Math.min(last + 3, n - 1) - from + 1 }, (_, i) => from + i);
    };
    for (const target of [0, 500_000, 10000 * ROW]) {
      await list.evaluate((el, top) => el.scrollTo(0, top), target);
      await page.waitForFunction(() => {
        const el = document.querySelector<HTMLElement>('[role="list"]')!;
        const first = Number(el.querySelector('[role="listitem"]')?.getAttribute('aria-posinset')) - 1;
        return Math.abs(first - Math.max(Math.floor(el.scrollTop / 130) - 3, 0)) === 0;
      });
      const d = await drawn();
      expect(d.setSize).toBe('10000');
      expect([...d.rows].sort((a, b) => a - b)).toEqual(expected(d.S, d.H));
    }
  });

  it('gives unsized text line height 1.5 in English and 1.7 in Arabic; sized text keeps its own', async () => {
    const heights: Record<string, { sender: number; subject: number; root: string }> = {};
    for (const lang of langs) {
      const page = await open(mainOptions(lang));
      await page.locator('[role="listitem"]').first().waitFor();
      heights[lang] = await page.evaluate(() => {
        const row = document.querySelector('[role="listitem"]')!;
        const [sender, , subject] = [...row.querySelectorAll('span')];
        return {
          sender: parseFloat(getComputedStyle(sender).lineHeight),
          subject: parseFloat(getComputedStyle(subject).lineHeight),
          root: getComputedStyle(document.documentElement).lineHeight,
        };
      });
    }
    expect(heights.en).toEqual({ sender: 24, subject: 20, root: '24px' });
    expect(heights.ar.sender).toBeCloseTo(16 * 1.7, 5);
    expect(heights.ar.subject).toBe(20);
  });

  it('shows message markup as a mail reader does, the message\'s own attributes winning', async () => {
    const bodyHtml =
      '<h1>Heading</h1><p>First paragraph.</p><p>Second paragraph.</p>' +
      '<ol><li>one</li><li>two</li></ol><ul><li>item</li></ul>' +
      '<p>Visit <a href="https://example.com/x">the link</a> and <code>x = 1</code></p>' +
      '<blockquote>quoted</blockquote>' +
      '<table border="1" cellpadding="6" bgcolor="#ffeeaa"><tr><td>cell</td></tr></table>' +
      '<p><font color="#ff0000">red</font></p>';
    const lineHeights: number[] = [];
    for (const lang of langs) {
      const page = await open({ ...mainOptions(lang), emails: makeEmails(3), bodyHtml });
      await page.locator('[role="listitem"]').first().click();
      await page.locator('.prose h1').waitFor();
      const look = await page.evaluate(() => {
        const prose = document.querySelector<HTMLElement>('.prose')!;
        const el = (sel: string) => prose.querySelector<HTMLElement>(sel)!;
        // The body takes its direction from its own text, not from the interface.
        const rtl = getComputedStyle(el('ol')).direction === 'rtl';
        const style = (sel: string) => getComputedStyle(el(sel));
        const [first, second] = [...prose.querySelectorAll('p')].map((p) => p.getBoundingClientRect());
        const item = el('ol li').getBoundingClientRect();
        const ol = el('ol').getBoundingClientRect();
        const quote = style('blockquote');
        return {
          h1: [style('h1').fontSize, style('h1').fontWeight],
          paragraphGap: Math.round(second.top - first.bottom),
          numbers: [style('ol').listStyleType, style('ol li').display],
          // The marker sits in the list's start padding, before the item's text.
          indented: rtl ? ol.right - item.right >= 30 : item.left - ol.left >= 30,
          bullets: style('ul').listStyleType,
          link: [style('a').textDecorationLine, style('a').color !== style('p').color],
          code: style('code').fontFamily.split(',')[0],
          quote: [quote.borderInlineStartWidth, quote.borderInlineStartStyle],
          table: [style('td').borderTopStyle, style('td').paddingTop, style('table').backgroundColor],
          font: style('font').color,
          lineHeight: parseFloat(getComputedStyle(prose).lineHeight),
        };
      });
      expect(look).toMatchObject({
        h1: ['32px', '700'],
        paragraphGap: 16,
        numbers: ['decimal', 'list-item'],
        indented: true,
        bullets: 'disc',
        link: ['underline', true],
        code: 'ui-monospace',
        quote: ['2px', 'solid'],
        table: ['inset', '6px', 'rgb(255, 238, 170)'],
        font: 'rgb(255, 0, 0)',
      });
      lineHeights.push(look.lineHeight);
      if (lang === 'en') await saveScreenshot(page, 'html-defaults-en');
    }
    expect(lineHeights[0]).toBe(24);
    expect(lineHeights[1]).toBeCloseTo(27.2, 5);
  });

  it('shows the plain text when the sanitized markup shows nothing', async () => {
    const page = await open({ ...mainOptions('en'), emails: makeEmails(3), bodyHtml: '<div>\n<img src="cid:banner">\n</div> ' });
    await page.locator('[role="listitem"]').first().click();
    const body = page.locator('[data-region="message-body"]');
    await body.getByText('please find the figures for week 0').waitFor();
    expect(await page.locator('.prose').count()).toBe(0);
    expect(await body.getByRole('note').textContent()).toContain('could not be displayed safely');
  });
});
