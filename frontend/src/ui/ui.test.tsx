import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type Transport } from '../bridge/transport';
import { LocaleProvider } from '../i18n/LocaleProvider';
import { ConfirmDialogProvider, useConfirm, type ConfirmRequest } from './Confirm';
import { Dropdown } from './Dropdown';
import { copyText, openExternal } from './links';
import { ToastProvider, useToast } from './Toast';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  setTransport(undefined);
});

function askWith(request: ConfirmRequest) {
  const answers: boolean[] = [];
  function Asker() {
    const confirm = useConfirm();
    return <button onClick={() => void confirm(request).then((a) => answers.push(a))}>ask</button>;
  }
  render(
    <LocaleProvider initial="en">
      <ConfirmDialogProvider>
        <Asker />
      </ConfirmDialogProvider>
    </LocaleProvider>,
  );
  fireEvent.click(screen.getByText('ask'));
  return answers;
}

describe('confirm', () => {
  it.each([
    ['Enter confirms', () => fireEvent.keyDown(window, { key: 'Enter' }), true],
    ['Escape cancels', () => fireEvent.keyDown(window, { key: 'Escape' }), false],
    ['a click beside the box cancels', () => fireEvent.mouseDown(document.querySelector('.overlay')!), false],
    ['the confirm button confirms', () => fireEvent.click(screen.getByRole('button', { name: 'Confirm' })), true],
  ])('%s, after the closing animation', async (_n, act_, expected) => {
    vi.useFakeTimers();
    const answers = askWith({});
    expect(screen.getByText('Are you sure?')).toBeTruthy();
    act_();
    expect(answers).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(200);
    });
    expect(answers).toEqual([expected]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows a single button when the cancel text is empty; Escape still answers false', async () => {
    vi.useFakeTimers();
    const answers = askWith({ cancelText: '', confirmText: 'OK', type: 'danger' });
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['ask', 'OK']);
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => {
      vi.advanceTimersByTime(200);
    });
    expect(answers).toEqual([false]);
  });

  it('fails outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    function Lost() {
      useConfirm();
      return null;
    }
    expect(() => render(<Lost />)).toThrow('useConfirm must be used within a ConfirmDialogProvider');
  });
});

describe('toasts', () => {
  function Shower({ duration }: { duration?: number }) {
    const { showToast } = useToast();
    return <button onClick={() => showToast('error', `msg ${duration}`, 'Title', duration)}>show {String(duration)}</button>;
  }

  it('stack oldest first; a timed one leaves by itself, one of duration 0 stays without a timer line', async () => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <Shower duration={1000} />
        <Shower duration={0} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText('show 1000'));
    fireEvent.click(screen.getByText('show 0'));
    const rows = () => screen.queryAllByRole('status').map((r) => r.textContent);
    expect(rows()).toEqual(['Titlemsg 1000', 'Titlemsg 0']);
    const timers = () => document.querySelectorAll('.toast-timer').length;
    expect(timers()).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    expect(rows()).toEqual(['Titlemsg 0']);
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(rows()).toEqual(['Titlemsg 0']);
    fireEvent.click(screen.getByRole('button', { name: 'btn.close' }));
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    expect(rows()).toEqual([]);
  });
});

describe('dropdown', () => {
  const options = [
    { id: 'en', label: 'English' },
    { id: 'ja', label: '日本語' },
  ];

  it('shows "..." for a value outside its options, picks on click and closes', () => {
    const onChange = vi.fn();
    render(<Dropdown value="fr" options={options} onChange={onChange} />);
    const button = screen.getByRole('button');
    expect(button.textContent).toBe('...');
    fireEvent.click(button);
    fireEvent.click(screen.getByText('日本語'));
    expect(onChange).toHaveBeenCalledWith('ja');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('closes on a press outside and stays shut while disabled', () => {
    const { rerender } = render(<Dropdown value="en" options={options} onChange={() => undefined} />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
    rerender(<Dropdown value="en" options={options} onChange={() => undefined} disabled />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('copyText', () => {
  it('uses the clipboard interface, else the copy command, else yields false', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    expect(await copyText('a')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('a');

    writeText.mockRejectedValueOnce(new Error('denied'));
    document.execCommand = vi.fn(() => true);
    expect(await copyText('b')).toBe(true);

    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    document.execCommand = vi.fn(() => {
      throw new Error('no copy command');
    });
    expect(await copyText('c')).toBe(false);
    expect(document.querySelector('textarea')).toBeNull();
  });
});

describe('openExternal', () => {
  function shell(refuse: boolean) {
    const opened: unknown[] = [];
    const t: Transport = {
      invoke(cmd, args) {
        opened.push({ cmd, args });
        return refuse ? Promise.reject('Command plugin:shell|open not allowed by ACL') : Promise.resolve(null);
      },
      listen: () => () => undefined,
    };
    setTransport(t);
    return opened;
  }

  it.each(['https://example.org/a?b=1', 'http://127.0.0.1:8080/', 'mailto:team@example.org', 'tel:+441234', ' https://x.org '])(
    'opens %j through the shell',
    async (link) => {
      const opened = shell(false);
      expect(await openExternal(link)).toBe(true);
      expect(opened).toEqual([{ cmd: 'plugin:shell|open', args: { path: link.trim() } }]);
    },
  );

  it.each(['file:///etc/passwd', 'javascript:alert(1)', 'vantreel://localhost/x', 'ftp://x.org', '/relative', 'not a url', 'smb://host/share'])(
    'refuses %j without calling anything',
    async (link) => {
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const opened = shell(false);
      const open = vi.spyOn(window, 'open').mockImplementation(() => null);
      expect(await openExternal(link)).toBe(false);
      expect(opened).toEqual([]);
      expect(open).not.toHaveBeenCalled();
    },
  );

  it('opens a new window of the web view when the shell refuses', async () => {
    shell(true);
    const open = vi.spyOn(window, 'open').mockImplementation(() => ({}) as Window);
    expect(await openExternal('https://example.org/')).toBe(true);
    expect(open).toHaveBeenCalledWith('https://example.org/', '_blank', 'noopener,noreferrer');
  });
});
