// The moment the main view first shows archived messages, on the console as a fixed text
// and the wall-clock time in milliseconds: the start-up benchmark reads it from the host's
// output (the host writes the page's console there only when asked to).
let marked = false;

export function markMainViewPainted() {
  if (marked) return;
  marked = true;
  // The frame with the rows is drawn before the task after the next animation frame runs.
  requestAnimationFrame(() =>
    setTimeout(() => console.info(`larkspire:mark main-view-painted ${Math.round(performance.timeOrigin + performance.now())}`)),
  );
}
