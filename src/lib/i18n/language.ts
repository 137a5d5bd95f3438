export type Language = 'en' | 'ar';
export type Direction = 'ltr' | 'rtl';

export const LANGUAGE_STORAGE_KEY = 'larkspire.language';

export function directionFor(lang: string): Direction {
  return lang === 'ar' ? 'rtl' : 'ltr';
}

export function localeFor(lang: string): 'en-US' | 'ar-EG' {
  // Bare "ar" formats with Latin digits; the Egyptian locale gives Arabic-Indic ones.
  return lang === 'ar' ? 'ar-EG' : 'en-US';
}

function isLanguage(value: unknown): value is Language {
  return value === 'en' || value === 'ar';
}

/** The stored choice as written; undefined when absent or when storage cannot be read. */
export function readStoredLanguage(): string | undefined {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY) ?? undefined;
  } catch {
    return undefined;
  }
}

/** Only the language button stores; a refusing storage (disabled, full) is ignored. */
export function storeLanguage(lang: Language): void {
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, lang);
  } catch {
    // The choice then lasts for this run only.
  }
}

/** Chosen once at the first draw: the stored choice, else any Arabic browser preference. */
export function detectLanguage(): Language {
  if (typeof window === 'undefined') return 'en';
  const stored = readStoredLanguage();
  if (isLanguage(stored)) return stored;
  const nav = window.navigator;
  const list = nav?.languages?.length ? nav.languages : [nav?.language ?? ''];
  return list.some((entry) => typeof entry === 'string' && entry.toLowerCase().startsWith('ar'))
    ? 'ar'
    : 'en';
}

/** Keeps the root element's lang and dir in step with the interface language. */
export function applyDocumentLanguage(lang: Language, doc: Document = document): void {
  doc.documentElement.lang = lang;
  doc.documentElement.dir = directionFor(lang);
}
