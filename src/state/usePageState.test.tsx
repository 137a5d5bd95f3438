import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTestServer, type TestServer } from '../lib/api/testServer';
import { installBridge, removeBridge, routes } from './testSupport';
import { usePageState } from './usePageState';

let server: TestServer;
beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  server = await startTestServer(
    routes({
      'GET /api/stats': () => ({ json: { total_emails: 1 } }),
      'GET /api/status': () => ({ json: { authenticated: true } }),
      'GET /api/recent': () => ({ json: { results: [] } }),
    }),
  );
  installBridge({ get_api_token: () => 'tok', get_api_base: () => server.origin });
});
afterEach(async () => {
  cleanup();
  await server.close();
  removeBridge();
  vi.restoreAllMocks();
});

describe('usePageState', () => {
  it('starts up on mount and keeps the root element in the interface language', async () => {
    const { result } = renderHook(() => usePageState({ lang: 'ar' }));
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['ar', 'rtl']);
    expect(result.current.t('action.sync')).toBe('مزامنة الآن');
    await waitFor(() => expect(result.current.state).toMatchObject({ apiReady: true, isAuthenticated: true }));
    act(() => result.current.actions.setLanguage('en'));
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(['en', 'ltr']);
    expect(result.current.t('action.sync')).toBe('Sync Now');
    await waitFor(() => expect(result.current.state.isLoading).toBe(false));
  });

  it('drops a start-up still waiting when the view goes away', async () => {
    let answer!: (base: string) => void;
    installBridge({ get_api_token: () => 'tok', get_api_base: () => new Promise((r) => (answer = r)) });
    const { result, unmount } = renderHook(() => usePageState({ lang: 'en' }));
    await waitFor(() => expect(answer).toBeTypeOf('function'));
    const before = result.current.state;
    unmount();
    answer(server.origin);
    await new Promise((r) => setTimeout(r, 0));
    expect(result.current.state).toBe(before);
    expect(server.requests).toHaveLength(0);
  });
});
