import DOMPurify from 'dompurify';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SANITIZE_CONFIG, sanitizeEmailHtml } from './sanitize';

const SURVIVING_ELEMENTS = `a abbr acronym address area article aside b bdi bdo big blink blockquote body br
  canvas caption center cite code col colgroup content data datalist dd decorator del details dfn dialog
  dir div dl dt element em fieldset figcaption figure font footer h1 h2 h3 h4 h5 h6 head header hgroup hr
  html i ins kbd label legend li main map mark marquee menu menuitem meter nav nobr ol optgroup option
  output p pre progress q rp rt ruby s samp search section shadow slot small spacer span strike strong
  sub summary sup table tbody td template tfoot th thead time tr tt u ul var wbr`;

const SURVIVING_ATTRIBUTES = `accept action align alt autocapitalize autocomplete autopictureinpicture
  autoplay bgcolor border capture cellpadding cellspacing checked cite class clear color cols colspan
  command commandfor controls controlslist coords crossorigin datetime decoding default dir disabled
  disablepictureinpicture disableremoteplayback download draggable enctype enterkeyhint exportparts face
  for headers height hidden high href hreflang id inert inputmode integrity ismap kind label lang list
  loading loop low max maxlength media method min minlength multiple muted name nonce noshade
  novalidate nowrap open optimum part pattern placeholder playsinline popover popovertarget
  popovertargetaction poster preload pubdate radiogroup readonly rel required rev reversed role rows
  rowspan spellcheck scope selected shape size sizes slot span srclang start src step summary tabindex
  title translate type usemap valign value width wrap xmlns`;

const REMOVED_WITH_CONTENT = `annotation-xml audio colgroup desc foreignobject head iframe math mi mn mo
  ms mtext noembed noframes noscript plaintext script selectedcontent style svg template thead title
  video xmp`;

const words = (list: string) => list.trim().split(/\s+/).sort();

// The library's effective allow-lists, as its hooks see them during one run.
function effectiveLists() {
  let tags: Record<string, boolean> = {};
  let attributes: Record<string, boolean> = {};
  DOMPurify.addHook('uponSanitizeElement', (_node, data) => {
    tags = data.allowedTags;
  });
  DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
    attributes = data.allowedAttributes;
  });
  try {
    DOMPurify.sanitize('<p title="x">x</p>', SANITIZE_CONFIG);
  } finally {
    DOMPurify.removeAllHooks();
  }
  const forbiddenTags = new Set(SANITIZE_CONFIG.FORBID_TAGS as string[]);
  const forbiddenAttributes = new Set(SANITIZE_CONFIG.FORBID_ATTR as string[]);
  return {
    tags: Object.keys(tags)
      .filter((name) => tags[name] && !name.startsWith('#') && !forbiddenTags.has(name))
      .sort(),
    attributes: Object.keys(attributes)
      .filter((name) => attributes[name] && !forbiddenAttributes.has(name))
      .sort(),
  };
}

describe('sanitizer policy', () => {
  afterEach(() => vi.restoreAllMocks());

  it('allows exactly the policy vocabulary once the forbidden names are taken out', () => {
    const { tags, attributes } = effectiveLists();
    expect(SANITIZE_CONFIG.FORBID_TAGS).toHaveLength(19);
    expect(SANITIZE_CONFIG.FORBID_ATTR).toHaveLength(8);
    expect(words(SURVIVING_ELEMENTS)).toHaveLength(107);
    expect(words(SURVIVING_ATTRIBUTES)).toHaveLength(115);
    expect(tags).toEqual(words(SURVIVING_ELEMENTS));
    expect(attributes).toEqual(words(SURVIVING_ATTRIBUTES));
  });

  it('drops the content of exactly the listed elements when it removes them', () => {
    const names = words(REMOVED_WITH_CONTENT);
    expect(names).toHaveLength(26);
    // An element that is not allowed at all shows whether its content goes with it.
    const dropsContent = (name: string) =>
      !DOMPurify.sanitize(`<p>x<${name}>KEPT</${name}></p>`, {
        ...SANITIZE_CONFIG,
        FORBID_TAGS: [name],
        USE_PROFILES: undefined,
        ALLOWED_TAGS: ['p', name],
      }).includes('KEPT');
    const parsedInline = names.filter(
      (name) => !['head', 'colgroup', 'thead', 'plaintext'].includes(name),
    );
    for (const name of parsedInline) expect(dropsContent(name), name).toBe(true);
    for (const name of ['span', 'form', 'button', 'font', 'custom-thing'])
      expect(dropsContent(name), name).toBe(false);
  });

  it('returns an empty text for empty input without calling the library', () => {
    const sanitize = vi.spyOn(DOMPurify, 'sanitize');
    expect(sanitizeEmailHtml('')).toBe('');
    expect(sanitize).not.toHaveBeenCalled();
  });

  it('returns input without any "<" exactly as it came', () => {
    const text = 'Fish &amp; chips > 3 "quoted" & more';
    expect(sanitizeEmailHtml(text)).toBe(text);
  });

  it('returns an empty text for every input when the library has no DOM to work with', () => {
    const library = DOMPurify as { isSupported: boolean };
    const was = library.isSupported;
    library.isSupported = false;
    try {
      expect(sanitizeEmailHtml('<b>bold</b>')).toBe('');
      expect(sanitizeEmailHtml('plain words')).toBe('');
    } finally {
      library.isSupported = was;
    }
  });
});
