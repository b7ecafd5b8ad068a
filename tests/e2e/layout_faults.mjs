// The layout checks the browser tests run inside the page.

// What is wrong with the visible page's layout (run inside the page): text squeezed below four em
// (four characters in Japanese, whose glyphs are one em wide) so that it wraps, text that wraps one
// word or glyph per line, text cut by a clipping box without an ellipsis, and controls or tiles
// that overlap. Popovers, tooltips and dialogs are left out, unless `scopeSelector` names the
// dialog to look at instead of the page.
export function layoutFaults(scopeSelector = null) {
  const faults = [];
  const FLOATING = '[role="tooltip"], [role="listbox"], .dropdown-list, .toast, .toasts, .heat-tip, .overlay, .hint-bubble, .chat-jump, .jump-end';
  const shown = (el) => {
    if (el.closest('[hidden], [aria-hidden="true"]') || (!scopeSelector && el.closest(FLOATING))) return null;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return null;
    let r = el.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    // Clip by every scrolling or clipping ancestor, and by the window.
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    }
    box = { left: Math.max(box.left, 0), top: Math.max(box.top, 0), right: Math.min(box.right, innerWidth), bottom: Math.min(box.bottom, innerHeight) };
    return box.right - box.left > 1 && box.bottom - box.top > 1 ? { box, rect: r } : null;
  };
  const name = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 40)}"`;
  // The clipping box (the element or an ancestor with overflow hidden or clip) that cuts the
  // text's box, when no ellipsis marks the cut; scrolling boxes do not cut.
  const cutBy = (el, text) => {
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      const clipX = s.overflowX === 'hidden' || s.overflowX === 'clip';
      const clipY = s.overflowY === 'hidden' || s.overflowY === 'clip';
      const c = a.getBoundingClientRect();
      // Text a scrolling box holds out of view is reached by scrolling, not cut.
      const scrollsY = s.overflowY === 'auto' || s.overflowY === 'scroll';
      if (scrollsY && (text.bottom > c.bottom + 1 || text.top < c.top - 1)) return null;
      if (!clipX && !clipY) continue;
      const marked = getComputedStyle(el).textOverflow === 'ellipsis' || s.textOverflow === 'ellipsis' || s.webkitLineClamp !== 'none' && s.webkitLineClamp !== '';
      const cuts = (clipX && (text.right > c.right + 1 || text.left < c.left - 1)) || (clipY && text.bottom > c.bottom + 1);
      // An ellipsis where the box cuts is the mark a reader sees; the boxes around it cut nothing more.
      if (cuts) return marked ? null : name(a);
    }
    return null;
  };
  const cjk = /[\u3040-\u30ff\u3400-\u9fff]/;
  const root = scopeSelector ? document.querySelector(scopeSelector) : document.querySelector('.page:not([hidden])');
  const scope = scopeSelector ? [root] : [document.querySelector('.sidebar'), document.querySelector('.titlebar'), root].filter(Boolean);
  for (const part of scope)
    for (const el of part.querySelectorAll('*')) {
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim().length > 0);
      if (!own) continue;
      const seen = shown(el);
      if (!seen) continue;
      const text = el.textContent.trim();
      const range = document.createRange();
      range.selectNodeContents(el);
      const tops = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top)));
      const lines = tops.size;
      const cut = cutBy(el, range.getBoundingClientRect());
      if (cut) faults.push(`cut without an ellipsis by ${cut}: ${name(el)}`);
      if (lines < 2) continue;
      const em = parseFloat(getComputedStyle(el).fontSize) || 16;
      if (seen.rect.width < 4 * em) faults.push(`narrower than 4em and wrapping: ${name(el)} (${Math.round(seen.rect.width)}px, ${lines} lines)`);
      const units = cjk.test(text) ? [...text.replace(/\s/g, '')].length : text.split(/\s+/).length;
      if (lines >= 3 && units / lines <= (cjk.test(text) ? 1.5 : 1.2)) faults.push(`one ${cjk.test(text) ? 'glyph' : 'word'} per line: ${name(el)} (${lines} lines)`);
    }
  const boxes = [];
  for (const el of root.querySelectorAll('button, input:not([type="hidden"]), select, textarea, [role="tab"], .stat-tile, .model-card, .course-card, [data-testid$="-card"]')) {
    const seen = shown(el);
    if (seen) boxes.push([el, seen.box]);
  }
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, p] = boxes[i];
      const [b, q] = boxes[j];
      if (a.contains(b) || b.contains(a)) continue;
      const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
      const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
      if (w > 2 && h > 2) faults.push(`overlap: ${name(a)} and ${name(b)} (${Math.round(w)}x${Math.round(h)})`);
    }
  return faults;
}
