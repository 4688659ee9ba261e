// Small pieces shared by the catalogue's publishing and moderation views.
import { el } from './page-util.js';

const BACK = '\u2190 Back';
const NO_DATE = '\u2014';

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
  const back = el('button', 'btn-secondary btn-small community-back', BACK, ctx.doc);
  back.type = 'button';
  back.addEventListener('click', () => {
    view.classList.add('hidden');
    ctx.showGrid();
  });
  view.append(back);
  return view;
}

// Shows one of those views in place of the grid, the detail view and the others.
export function showSubView(ctx, view) {
  ctx.hideBrowse();
  for (const other of Object.values(ctx.views)) other.classList.toggle('hidden', other !== view);
}
