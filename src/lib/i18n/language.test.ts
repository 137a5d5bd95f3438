import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { detectLanguage, storeLanguage } from './language';

interface Setting {
  stored?: string | 'throws';
  languages?: readonly string[];
  language?: string;
}

// Each case: the stored entry, the browser's preferences, and what detectLanguage and the
// start file's script each choose.
const CASES: [string, Setting, 'en' | 'ar', 'en' | 'ar' | 'untouched'][] = [
  ['stored ar wins over an English browser', { stored: 'ar', languages: ['en-US'], language: 'en-US' }, 'ar', 'ar'],
  ['stored en wins over an Arabic browser', { stored: 'en', languages: ['ar-EG'], language: 'ar-EG' }, 'en', 'en'],
  ['AR in capitals is not a stored choice', { stored: 'AR', languages: ['en-US'], language: 'en-US' }, 'en', 'en'],
  ['another stored code is ignored', { stored: 'fr', languages: ['ar'], language: 'ar' }, 'ar', 'ar'],
  ['a browser language in capitals counts', { languages: ['AR-EG'], language: 'AR-EG' }, 'ar', 'ar'],
  ['Arabic second in the list counts for the interface only', { languages: ['en-US', 'ar-EG'], language: 'en-US' }, 'ar', 'en'],
  ['an empty list falls back to the single language', { languages: [], language: 'ar-SA' }, 'ar', 'ar'],
  ['no preference at all is English', { languages: [], language: '' }, 'en', 'en'],
  ['storage that throws counts as no entry', { stored: 'throws', languages: ['ar-EG'], language: 'ar-EG' }, 'ar', 'untouched'],
];

function fakeStorage(stored: Setting['stored']) {
  return {
    getItem(key: string) {
      if (stored === 'throws') throw new DOMException('denied', 'SecurityError');
      return key === 'larkspire.language' ? (stored ?? null) : null;
    },
  };
}

describe('detectLanguage', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it.each(CASES)('%s', (_, setting, expected) => {
    const storage = fakeStorage(setting.stored);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation((key) => storage.getItem(key));
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(setting.languages ?? []);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(setting.language ?? '');
    expect(detectLanguage()).toBe(expected);
  });

  it('never stores on its own, and storing survives a refusing storage', () => {
    detectLanguage();
    expect(localStorage.getItem('larkspire.language')).toBeNull();
    storeLanguage('ar');
    expect(localStorage.getItem('larkspire.language')).toBe('ar');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => storeLanguage('en')).not.toThrow();
  });
});

describe('start file script', () => {
  const html = readFileSync(fileURLToPath(import.meta.resolve('../../../index.html')), 'utf8');
  const script = /<head>[\s\S]*?<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? '';
  const root = document.documentElement;

  beforeEach(() => {
    root.lang = 'en';
    root.dir = 'ltr';
  });

  it('is the first script of the head, under a root written as en/ltr', () => {
    expect(html).toMatch(/<html lang="en" dir="ltr">/);
    expect(script).not.toBe('');
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    expect(head.indexOf('<script>')).toBe(head.indexOf('<script'));
  });

  it.each(CASES)('%s', (_, setting, __, expected) => {
    root.lang = 'xx';
    root.dir = 'auto';
    const run = new Function('localStorage', 'navigator', 'document', script);
    run(fakeStorage(setting.stored), { language: setting.language, languages: setting.languages }, document);
    if (expected === 'untouched') {
      expect([root.lang, root.dir]).toEqual(['xx', 'auto']);
    } else {
      expect([root.lang, root.dir]).toEqual([expected, expected === 'ar' ? 'rtl' : 'ltr']);
    }
  });
});
