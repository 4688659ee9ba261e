// Small pieces shared by the catalogue's publishing and moderation views.
import { el } from './page-util.js';

const BACK = '\u2190 Back';
const NO_DATE = '\u2014';

// A failure as the views show it: the error's message, or the error itself.
export const errorText = (e) => (e && typeof e.message === 'string' && e.message !== '' ? e.message : String(e));

// A timestamp in the locale's date-and-time form, or a dash.
export function formatDateTime(ts) {
  if (!ts) return NO_DATE;
  const date = typeof ts.toDate === 'function' ? ts.toDate() : ts instanceof Date ? ts : null;
  return date && !Number.isNaN(date.getTime()) ? date.toLocaleString() : NO_DATE;
}

// Empties a view that replaces the grid and gives it a back button that returns there.
export function subView(ctx, view, cls) {
  view.replaceChildren();
  view.classList.add(cls);
  const back = el('button', 'community-back', BACK, ctx.doc);
  back.type = 'button';
  back.addEventListener('click', () => {
    view.classList.add('hidden');
    ctx.showGrid();
  });
  view.append(back);
  return view;
}
