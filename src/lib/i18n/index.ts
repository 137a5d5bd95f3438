export { en, type MessageKey } from './en';
export { ar } from './ar';
export {
  applyDocumentLanguage,
  detectLanguage,
  directionFor,
  LANGUAGE_STORAGE_KEY,
  localeFor,
  readStoredLanguage,
  storeLanguage,
  type Direction,
  type Language,
} from './language';
export { interpolate, translatorFor, type MessageParams, type Translator } from './translate';
export { formatDate, formatDateTime, formatNumber, formatSize } from './format';
export { LanguageToggle, type LanguageToggleProps } from './LanguageToggle';
