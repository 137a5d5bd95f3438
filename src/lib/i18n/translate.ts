import { ar } from './ar';
import { en, type MessageKey } from './en';
import type { Language } from './language';

export type MessageParams = Readonly<Record<string, string | number>>;
/** The translator `t` of one language. */
export type Translator = (key: MessageKey, params?: MessageParams) => string;

const tables: Readonly<Record<Language, Readonly<Record<MessageKey, string>>>> = { en, ar };

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Replaces each "{name}" that params names; unknown names stay as written. Without params
 * the text is returned as it is. Inserted values are not scanned again.
 */
export function interpolate(text: string, params?: MessageParams): string {
  if (params === undefined) return text;
  // A replacer function, so "$&" and the like in a value are inserted literally.
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

const translators = new Map<Language, Translator>();

/** One translator per language, the same function each time, so views can depend on it. */
export function translatorFor(lang: Language): Translator {
  let t = translators.get(lang);
  if (t === undefined) {
    const table = tables[lang] ?? en;
    t = (key, params) => interpolate(table[key] ?? en[key] ?? key, params);
    translators.set(lang, t);
  }
  return t;
}
