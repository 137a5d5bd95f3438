import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import DOMPurify from 'dompurify';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { translatorFor } from '../../lib/i18n';
import { EmailBody } from './EmailBody';

const t = translatorFor('en');
const NOTICE = 'The formatted version could not be displayed safely. Showing the plain text instead.';
const PLAIN = 'Line one\n    indented  twice\nLine three';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__LARKSPIRE_BRIDGE__;
});

function draw(html: string | undefined) {
  const { container } = render(<EmailBody html={html} plain={PLAIN} t={t} />);
  return {
    prose: container.querySelector('.prose'),
    notice: screen.queryByText(NOTICE),
    plain: [...container.querySelectorAll('div')].find((d) => d.textContent === PLAIN) ?? null,
  };
}

describe('EmailBody', () => {
  it('shows surviving markup alone, in a container that takes its direction from its content', () => {
    const { prose, notice, plain } = draw('<p>Hello <b>there</b><script>window.x = 1</script></p>');
    expect(prose?.innerHTML).toBe('<p>Hello <b>there</b></p>');
    expect(prose?.getAttribute('dir')).toBe('auto');
    expect(notice).toBeNull();
    expect(plain).toBeNull();
  });

  it.each([
    ['absent', undefined, false],
    ['empty', '', false],
    ['only forbidden content', '<img src="https://x.test/a.png"><script>1</script><style>p{}</style>', true],
  ])('with html %s shows the plain text, with the notice only for non-empty html', (_, html, withNotice) => {
    const { prose, notice, plain } = draw(html);
    expect(prose).toBeNull();
    expect(notice !== null).toBe(withNotice);
    // Line breaks and runs of spaces stay as they are in the text.
    expect(plain?.className).toContain('whitespace-pre-wrap');
    expect(plain?.getAttribute('dir')).toBe('auto');
  });

  it.each([
    ['white space only', '<style>p {}</style> <img src="a.png"> '],
    ['empty blocks around an image', '<div><p>\u00a0</p><img src="cid:logo"></div>\n<table><tr><td> </td></tr></table>'],
  ])('shows the plain text, with the notice, for markup that sanitizes to %s', (_, html) => {
    const { prose, notice, plain } = draw(html);
    expect(prose).toBeNull();
    expect(notice).not.toBeNull();
    expect(plain).not.toBeNull();
  });

  it.each([
    ['text in a block', '<div> <b>Hi</b> </div>'],
    ['a rule line alone', '<hr>'],
  ])('keeps markup that shows %s', (_, html) => {
    expect(draw(html).prose).not.toBeNull();
  });

  it('falls back to the notice and the plain text when the page has no sanitizer', () => {
    const library = DOMPurify as { isSupported: boolean };
    const was = library.isSupported;
    library.isSupported = false;
    try {
      const { prose, notice, plain } = draw('<p>fine markup</p>');
      expect(prose).toBeNull();
      expect(notice).not.toBeNull();
      expect(plain).not.toBeNull();
    } finally {
      library.isSupported = was;
    }
  });

  it('sanitizes once per distinct html, not on every redraw', () => {
    const sanitize = vi.spyOn(DOMPurify, 'sanitize');
    const { rerender } = render(<EmailBody html="<p>a</p>" plain="" t={t} />);
    rerender(<EmailBody html="<p>a</p>" plain="" t={translatorFor('ar')} />);
    rerender(<EmailBody html="<p>a</p>" plain="other" t={t} />);
    expect(sanitize).toHaveBeenCalledTimes(1);
    rerender(<EmailBody html="<p>b</p>" plain="other" t={t} />);
    expect(sanitize).toHaveBeenCalledTimes(2);
  });
});

describe('links in a message body', () => {
  function clickIn(html: string, selector: string) {
    const invoke = vi.fn(() => Promise.resolve(null));
    window.__LARKSPIRE_BRIDGE__ = { invoke };
    const { container } = render(<EmailBody html={html} plain="" t={t} />);
    const target = container.querySelector(selector)!;
    const notCancelled = fireEvent.click(target);
    return { opened: invoke.mock.calls, cancelled: !notCancelled };
  }

  it.each([
    ['mailto', '<a href="mailto:ann@example.com"><b>mail</b></a>', 'b', 'mailto:ann@example.com'],
    ['bare fragment', '<a href="#part-2">see</a>', 'a', '#part-2'],
    ['relative path', '<a href="notes/page.html"><span><i>x</i></span></a>', 'i', 'notes/page.html'],
    ['web address', '<a href="https://example.com/a?b=1&amp;c=2">x</a>', 'a', 'https://example.com/a?b=1&c=2'],
    [
      'image map',
      '<p>Floor plan:</p><map name="m"><area shape="rect" coords="0,0,9,9" href="https://example.com/map"></map>',
      'area',
      'https://example.com/map',
    ],
  ])('hands a %s link on as written, without navigating', (_, html, selector, address) => {
    const { opened, cancelled } = clickIn(html, selector);
    expect(opened).toEqual([['plugin:shell|open', { path: address }]]);
    expect(cancelled).toBe(true);
  });

  it.each([
    ['script scheme', '<a href="javascript:alert(1)">x</a>'],
    ['data scheme', '<a href="data:text/html,<b>x</b>">x</a>'],
    ['ftp scheme', '<a href="ftp://files.example.com/x">x</a>'],
  ])('does nothing for a link whose %s address the sanitizer removed', (_, html) => {
    const { opened } = clickIn(html, 'a');
    expect(opened).toEqual([]);
  });

  it('hands an empty href on to nothing and keeps the page where it is', () => {
    const { opened, cancelled } = clickIn('<a href="">x</a>', 'a');
    expect(opened).toEqual([]);
    expect(cancelled).toBe(true);
  });

  it('ignores clicks outside links', () => {
    const { opened, cancelled } = clickIn('<p><a>no address</a> text</p>', 'p');
    expect(opened).toEqual([]);
    expect(cancelled).toBe(false);
  });
});
