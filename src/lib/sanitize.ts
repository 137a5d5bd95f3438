import DOMPurify, { type Config } from 'dompurify';

// Mail HTML is hostile input and is inserted into the application's own document, so
// everything that can run code, submit data or load something remote goes.
export const FORBIDDEN_ELEMENTS = [
  'script',
  'style',
  'iframe',
  'object',
  'embed',
  'form',
  'input',
  'button',
  'select',
  'textarea',
  'meta',
  'link',
  'base',
  'img',
  'picture',
  'source',
  'video',
  'audio',
  'track',
];

export const FORBIDDEN_ATTRIBUTES = [
  'srcset',
  'imagesrcset',
  'background',
  'lowsrc',
  'dynsrc',
  'ping',
  'formaction',
  'style',
];

// Web, mail and messaging schemes, or a relative reference; everything else (the
// script scheme, data, file, ftp, ...) fails.
export const ALLOWED_ADDRESS =
  /^(?:(?:https?|mailto|tel|callto|sms|cid|xmpp):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

// The element and attribute vocabulary is DOMPurify's own HTML profile (pinned
// version); the profile also keeps SVG and MathML out. Named-property clobbering
// protection (SANITIZE_DOM) stays on by default.
export const SANITIZE_CONFIG: Config = {
  USE_PROFILES: { html: true },
  SAFE_FOR_XML: true,
  FORBID_TAGS: FORBIDDEN_ELEMENTS,
  FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
  ALLOWED_URI_REGEXP: ALLOWED_ADDRESS,
};

export function sanitizeEmailHtml(html: string): string {
  if (!html) return '';
  // Without a DOM the library would hand its input back untouched.
  if (!DOMPurify.isSupported || typeof DOMPurify.sanitize !== 'function') return '';
  return DOMPurify.sanitize(html, SANITIZE_CONFIG);
}

/**
 * Whether sanitized markup shows anything: text other than white space, or a rule line. An
 * image-only part leaves empty blocks behind, which would show a blank body.
 */
export function showsContent(markup: string): boolean {
  if (!/\S/.test(markup)) return false;
  // A template's content is inert: nothing in it runs or loads.
  const template = document.createElement('template');
  template.innerHTML = markup;
  return /\S/.test(template.content.textContent ?? '') || template.content.querySelector('hr') !== null;
}
