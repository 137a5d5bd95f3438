export {
  createInitialPageState,
  FOLDERS,
  type Folder,
  type PageActions,
  type PageState,
} from './pageState';
export { createPageStore, SETTLE_MS, type PageStore, type PageStoreOptions } from './pageStore';
export { screenFor, type Screen } from './screen';
export { usePageState, type PageView } from './usePageState';
