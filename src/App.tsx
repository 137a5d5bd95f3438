import { Frame } from './components/Frame';
import { MessageView } from './components/message/MessageView';
import { usePageState } from './state';

export default function App({ tokenAtLoad }: { tokenAtLoad?: Promise<string> }) {
  const { state, actions, t } = usePageState({ tokenAtLoad });
  const readingPane = (
    <MessageView email={state.selectedEmail} lang={state.lang} t={t} api={state.api} folder={state.folder} />
  );
  return <Frame state={state} actions={actions} t={t} readingPane={readingPane} />;
}
