import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LanguageToggle } from './LanguageToggle';
import { translatorFor } from './translate';

afterEach(cleanup);

describe('LanguageToggle', () => {
  it.each([
    ['en', 'العربية', 'Switch language', 'ar'],
    ['ar', 'English', 'تغيير اللغة', 'en'],
  ] as const)('in %s names and switches to the other language', (lang, label, title, other) => {
    const onChange = vi.fn();
    render(<LanguageToggle lang={lang} onChange={onChange} t={translatorFor(lang)} />);
    const button = screen.getByRole('button', { name: `${title}: ${label}` });
    expect(button.textContent).toBe(label);
    expect(button.title).toBe(title);
    expect(button.lang).toBe(other);
    expect(button.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
    fireEvent.click(button);
    expect(onChange).toHaveBeenCalledWith(other);
  });
});
