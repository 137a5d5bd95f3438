import { Frame } from './components/Frame';
import { usePageState } from './state';

export default function App() {
  const { state, actions, t } = usePageState();
  return <Frame state={state} actions={actions} t={t} />;
}
