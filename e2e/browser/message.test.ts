// The reading pane in the built page under the host's policy: what the sanitizer leaves
// of hostile mail, and that nothing a body holds runs a script or loads a remote image.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  installBridge,
  launchBrowser,
  policyViolations,
  recordPolicyViolations,
  routeApi,
  saveScreenshot,
  servePage,
  type BridgeCall,
  type BrowserHandle,
  type PageServer,
} from './harness';

const API_BASE = 'http://127.0.0.1:9';

interface Detail {
  subject: string;
  body_html?: string;
  body_plain?: string;
  attachments_list?: unknown[];
}

interface Reader {
  page: Page;
  bridgeCalls: BridgeCall[];
  /** Shows a message in the reading pane and waits until its subject is drawn. */
  show(detail: Detail): Promise<void>;
  /** The HTML container's markup, or null when the plain text is shown instead. */
  bodyMarkup(): Promise<string | null>;
}

describe('message view in chromium', () => {
  let site: PageServer;
  let chrome: BrowserHandle;
  let context: BrowserContext;
  let reader: Reader;
  // Stands in for any remote host a message might point at; it must never be asked.
  let remote: Server;
  let remoteOrigin = '';
  const remoteRequests: string[] = [];

  async function openReader(): Promise<Reader> {
    context = await chrome.browser.newContext({ viewport: { width: 1200, height: 800 } });
    // A page that never draws the row fails in seconds rather than at the suite's limit.
    context.setDefaultTimeout(15000);
    await recordPolicyViolations(context);
    const bridge = await installBridge(context, (command) => {
      if (command === 'get_api_token') return 'test-token';
      if (command === 'get_api_base') return API_BASE;
      return null;
    });
    let current: Detail = { subject: '' };
    await routeApi(context, API_BASE, ({ path }) => {
      if (path === '/api/status') return { json: { authenticated: true, last_archive: null } };
      if (path === '/api/stats') return { json: { total_emails: 1 } };
      if (path === '/api/recent') {
        const row = {
          message_id: 'm1',
          sender_name: 'Mallory',
          sender_email: 'mallory@example.com',
          date_received: '2024-01-15T12:00:00Z',
          has_attachments: false,
          subject: 'Row of the test message',
          body_plain: 'preview',
        };
        return { json: { results: [row] } };
      }
      if (path === '/api/email/m1') {
        return {
          json: {
            message_id: 'm1',
            sender_name: 'Mallory',
            sender_email: 'mallory@example.com',
            body_plain: '',
            ...current,
          },
        };
      }
      return { status: 404, json: { detail: 'not found' } };
    });
    const page = await context.newPage();
    await page.goto(`${site.origin}/`);
    const row = page.getByText('Row of the test message');
    return {
      page,
      bridgeCalls: bridge.calls,
      async show(detail) {
        current = detail;
        await row.click();
        await page.getByRole('heading', { name: detail.subject, exact: true }).waitFor();
      },
      bodyMarkup: () =>
        page.evaluate(() => document.querySelector('[data-pane="reading"] .prose')?.innerHTML ?? null),
    };
  }

  beforeAll(async () => {
    remote = createServer((req, res) => {
      remoteRequests.push(req.url ?? '');
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end();
    });
    await new Promise<void>((ok) => remote.listen(0, '127.0.0.1', ok));
    remoteOrigin = `http://127.0.0.1:${(remote.address() as AddressInfo).port}`;
    site = await servePage();
    chrome = await launchBrowser();
    reader = await openReader();
  });
  afterAll(async () => {
    await context?.close();
    await chrome?.close();
    await site?.close();
    await new Promise<void>((ok) => (remote ? remote.close(() => ok()) : ok()));
  });

  const link = (href: string) => `<a href="${href}">x</a>`;
  const kept = (href: string) => [`keeps ${href}`, link(href), link(href)];
  const dropped = (href: string, shown = href) => [`drops ${shown}`, link(href), '<a>x</a>'];

  it.each([
    ['drops script and style sheet with their text', '<p>a<script>window.x=1</script><style>p{}</style>b</p>', '<p>ab</p>'],
    [
      'keeps the text of forms and their controls',
      '<form action="https://x.test/f"><label>Name</label><input value="v"><button>Send</button><select><option>One</option></select><textarea>note</textarea></form>',
      '<label>Name</label>Send<option>One</option>note',
    ],
    [
      'drops embedded content',
      '<div>t<iframe src="https://x.test/"></iframe><object data="https://x.test/o"></object><embed src="https://x.test/e"><video><source src="v.mp4">v</video><audio>a</audio></div>',
      '<div>t</div>',
    ],
    ['drops every event handler', '<p onclick="x()" onmouseover="x()" ONLOAD="x()" title="t">x</p>', '<p title="t">x</p>'],
    dropped('javascript:alert(1)'),
    dropped('JaVaScRiPt:alert(1)'),
    dropped('java&#9;script:alert(1)', 'a script address split by a tab'),
    dropped('&#x6A;avascript:alert(1)', 'an entity-encoded script address'),
    dropped('data:text/html;base64,PHNjcmlwdD4='),
    dropped('file:///etc/passwd'),
    dropped('ftp://files.example.com/a'),
    dropped('ftps://files.example.com/a'),
    dropped('vbscript:msgbox'),
    ...['https://example.com/a?b=1', 'http://example.com', 'HTTPS://EXAMPLE.COM', 'mailto:ann@example.com']
      .concat(['tel:+15551234', 'callto:ann', 'sms:+15551234', 'cid:part1@example', 'xmpp:ann@example.com'])
      .concat(['#section-2', '/relative/path', 'page.html', ''])
      .map(kept),
    [
      'drops srcset, background and inline styles',
      '<div srcset="a.png 1x" background="https://x.test/bg.png" style="background:url(https://x.test/s.png)" lowsrc="l.png" dynsrc="d.avi" ping="https://x.test/p">d</div>',
      '<div>d</div>',
    ],
    [
      'keeps the presentational attributes of a table',
      '<table width="600" bgcolor="#ffffff" align="center" border="1" cellpadding="4"><tr><td width="50%" bgcolor="#eeeeee" valign="top" style="padding:4px">x</td></tr></table>',
      '<table width="600" bgcolor="#ffffff" align="center" border="1" cellpadding="4"><tbody><tr><td width="50%" bgcolor="#eeeeee" valign="top">x</td></tr></tbody></table>',
    ],
    [
      'drops ids and names that would shadow the page objects',
      '<p id="location">a</p><p name="submit">b</p><a id="cookie" name="ok-name">c</a><p id="plain-id">d</p>',
      '<p>a</p><p>b</p><a name="ok-name">c</a><p id="plain-id">d</p>',
    ],
    [
      'drops SVG and MathML whole',
      '<p>t</p><svg><circle r="5"></circle><text>svg text</text></svg><math><mi>x</mi></math>',
      '<p>t</p>',
    ],
    [
      'drops attribute values that end a comment or a raw-text element',
      '<p title="--&gt;x">a</p><p title="--!&gt;x">b</p><p title="]&gt;">c</p><p title="&lt;/style&gt;">d</p><p title="a -- b">e</p>',
      '<p>a</p><p>b</p><p>c</p><p>d</p><p title="a -- b">e</p>',
    ],
    ['keeps "for" on labels only', '<label for="f">l</label><p for="f">p</p>', '<label for="f">l</label><p>p</p>'],
    [
      'drops a raw-text element whose text looks like markup',
      '<div>x<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript></div>',
      '<div>x</div>',
    ],
    [
      'drops what the parser puts in the head, and comments',
      '<title>T</title><meta http-equiv="refresh" content="0;url=https://x.test"><base href="https://x.test/"><link rel="stylesheet" href="https://x.test/s.css"><p>a<!-- c -->b</p>',
      '<p>ab</p>',
    ],
    [
      'keeps data- and aria- attributes, drops unknown ones',
      '<div data-row="1" aria-label="l" role="note" frobnicate="u">d</div>',
      '<div data-row="1" aria-label="l" role="note">d</div>',
    ],
  ])('%s', async (name, html, expected) => {
    await reader.show({ subject: name, body_html: html });
    expect(await reader.bodyMarkup()).toBe(expected);
  });

  it('shows input without markup as the text it is', async () => {
    await reader.show({ subject: 'no markup', body_html: 'Fish &amp; chips > 3 "quoted"' });
    const text = await reader.page.evaluate(
      () => document.querySelector('[data-pane="reading"] .prose')?.textContent,
    );
    expect(text).toBe('Fish & chips > 3 "quoted"');
  });

  it('lets a hostile body neither run a script nor load a remote image', async () => {
    const r = remoteOrigin;
    const hostile = [
      `<img src="${r}/img.png" onerror="window.__pwned='img'">`,
      `<picture><source srcset="${r}/source.png"><img src="${r}/picture.png"></picture>`,
      `<p style="background-image:url(${r}/style.png)">styled</p>`,
      `<table background="${r}/table.png"><tr><td>cell</td></tr></table>`,
      `<svg><image href="${r}/svg.png"></image><script>window.__pwned='svg'</script></svg>`,
      `<video poster="${r}/poster.png"></video><input type="image" src="${r}/input.png">`,
      `<link rel="stylesheet" href="${r}/sheet.css"><style>@import url(${r}/import.css);</style>`,
      `<script>window.__pwned='script'</script>`,
      `<iframe srcdoc="<script>parent.__pwned='iframe'</script>"></iframe>`,
      `<object data="${r}/object"></object><embed src="${r}/embed">`,
      `<div onmouseover="window.__pwned='hover'">hover me</div>`,
      `<a href="javascript:window.__pwned='link'">script link</a>`,
      `<form action="${r}/form"><button>submit me</button></form>`,
    ].join('');
    await reader.show({ subject: 'hostile', body_html: hostile });
    const { page } = reader;
    const before = reader.bridgeCalls.length;
    await page.getByText('hover me').hover();
    await page.getByText('script link').click();
    await page.getByText('submit me').click();
    const inBody = await page.evaluate(
      () =>
        document.querySelectorAll(
          '[data-pane="reading"] .prose :is(img, picture, source, svg, video, input, link, style, script, iframe, object, embed, form, [style], [srcset], [background], [poster], [onmouseover])',
        ).length,
    );
    expect(inBody).toBe(0);
    // The script link lost its address: nothing is handed to the system.
    expect(reader.bridgeCalls.slice(before)).toEqual([]);

    // The second wall: markup that got past the sanitizer would still be stopped by the
    // policy. Insert it directly and wait for the policy to report each block.
    await page.evaluate((origin) => {
      const body = document.querySelector('[data-pane="reading"] .prose')!;
      body.insertAdjacentHTML('beforeend', `<img src="${origin}/raw.png" onerror="window.__pwned='raw'">`);
      const script = document.createElement('script');
      script.textContent = "window.__pwned = 'inserted script'";
      body.append(script);
    }, r);
    await page.waitForFunction(() => {
      const seen = (window as unknown as { __policyViolations: string[] }).__policyViolations;
      return ['img-src', 'script-src-elem', 'script-src-attr'].every((d) => seen.some((v) => v.startsWith(d)));
    });
    expect(await page.evaluate(() => (window as unknown as { __pwned?: string }).__pwned)).toBeUndefined();
    expect(remoteRequests).toEqual([]);
    expect((await policyViolations(page)).filter((v) => v.includes(r))).toEqual([`img-src ${r}/raw.png`]);
  });

  it('hands a clicked link to the host opener and draws the attachment cards', async () => {
    await reader.show({
      subject: 'with attachments',
      body_html: '<p>See <a href="https://example.com/report?q=1">the report</a>.</p>',
      attachments_list: [
        {
          id: 1,
          attachment_id: 7,
          filename: 'a-very-long-file-name-that-keeps-going-and-going-without-any-break-at-all.pdf',
          absolute_file_path: '/home/user/.larkspire/attachments/2024/01/a-very-long-file-name-that-keeps-going.pdf',
          file_path: 'attachments/report.pdf',
          size_bytes: 1536,
          content_type: 'application/pdf',
        },
        { id: 2, attachment_id: 8, filename: 'notes.txt', file_path: 'attachments/notes.txt', size_bytes: 0 },
      ],
    });
    const { page } = reader;
    const before = reader.bridgeCalls.length;
    await page.getByText('the report').click();
    await expect
      .poll(() => reader.bridgeCalls.slice(before))
      .toEqual([{ command: 'plugin:shell|open', args: { path: 'https://example.com/report?q=1' } }]);
    expect(page.url()).toBe(`${site.origin}/`);
    // Long names wrap inside the card instead of widening the pane.
    const pane = await page.locator('[data-pane="reading"]').boundingBox();
    const card = await page.locator('[data-pane="reading"] li').first().boundingBox();
    expect(card!.x + card!.width).toBeLessThanOrEqual(pane!.x + pane!.width);
    await saveScreenshot(page, 'message-attachments-en');
  });

  it('scrolls a long body inside its own area, under a header that stays put', async () => {
    const paragraphs = Array.from({ length: 200 }, (_, i) => `<p>Paragraph ${i}</p>`).join('');
    await reader.show({ subject: 'long body', body_html: paragraphs });
    const { page } = reader;
    const heading = page.getByRole('heading', { name: 'long body' });
    const before = await heading.boundingBox();
    await page.getByText('Paragraph 199').scrollIntoViewIfNeeded();
    expect(await page.locator('[data-region="message-body"]').evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);
    expect(await heading.boundingBox()).toEqual(before);
  });
});
