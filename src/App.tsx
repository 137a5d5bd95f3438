import { Frame } from './components/Frame';
import { MessageView } from './components/message/MessageView';
import { usePageState } from './state';

export default function App() {
  const { state, actions, t } = usePageState();
  const readingPane = (
    <MessageView email={state.selectedEmail} lang={state.lang} t={t} api={state.api} folder={state.folder} />
  );
  return <Frame state={state} actions={actions} t={t} readingPane={readingPane} />;
}
