import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { fetchApiToken } from './lib/bridge';
import './index.css';

// Asked before the main view is drawn the first time: the host answers meanwhile, and the
// start-up goes on to the base as soon as the view is mounted.
const tokenAtLoad = fetchApiToken();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App tokenAtLoad={tokenAtLoad} />
  </StrictMode>,
);
