import { Component, type ErrorInfo, type ReactNode } from 'react';
import { copyText } from '../ui/links';
import { errorDetails, FAILURE_TEXTS, failureLocale } from './failureTexts';

interface State {
  error: unknown;
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: undefined, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ErrorBoundary] uncaught render error:', error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const texts = FAILURE_TEXTS[failureLocale()];
    const details = errorDetails(this.state.error);
    return (
      <div className="failure-screen" role="alert">
        <h1>{texts.title}</h1>
        <p className="failure-body">{texts.body}</p>
        <pre className="failure-details">{details}</pre>
        <div className="failure-buttons">
          <button type="button" onClick={() => void copyText(details)}>
            {texts.copy}
          </button>
          <button type="button" onClick={() => window.location.reload()}>
            {texts.reload}
          </button>
        </div>
      </div>
    );
  }
}

// Loads the page again, without a fragment that asked for this screen.
function reloadPage(): void {
  if (window.location.hash) window.history.replaceState(null, '', window.location.href.split('#')[0]);
  window.location.reload();
}

// Shown when the boot itself failed; built from plain elements, since React may be what broke.
export function showBootFailure(root: HTMLElement, error: unknown): void {
  const texts = FAILURE_TEXTS[failureLocale()];
  root.replaceChildren();
  const screen = document.createElement('div');
  screen.className = 'failure-screen';
  screen.setAttribute('role', 'alert');
  const title = document.createElement('h1');
  title.textContent = texts.bootTitle;
  const details = document.createElement('pre');
  details.className = 'failure-details';
  details.textContent = error instanceof Error ? `${error.name}: ${error.message}\n\n${error.stack ?? ''}` : String(error);
  const reload = document.createElement('button');
  reload.type = 'button';
  reload.textContent = texts.reload;
  reload.addEventListener('click', reloadPage);
  const buttons = document.createElement('div');
  buttons.className = 'failure-buttons';
  buttons.append(reload);
  screen.append(title, details, buttons);
  root.append(screen);
}
