// The wait after an abort: the back end confirms a cancelled turn with its own "done", but a turn
// it no longer knows never will, so the page gives the turn up after 3 s on its own. One abort is
// sent per wait; the turn's own end closes the wait early.
export const ABORT_WAIT_MS = 3000;

export class AbortGate {
  private timer: number | undefined;

  constructor(private readonly wait = ABORT_WAIT_MS) {}

  get pending(): boolean {
    return this.timer !== undefined;
  }

  // False while a wait runs: the caller sends no second abort.
  start(onGiveUp: () => void): boolean {
    if (this.timer !== undefined) return false;
    this.timer = window.setTimeout(() => {
      this.timer = undefined;
      onGiveUp();
    }, this.wait);
    return true;
  }

  settle(): void {
    if (this.timer === undefined) return;
    window.clearTimeout(this.timer);
    this.timer = undefined;
  }
}
