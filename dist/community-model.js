// Pure rules of the community catalogue shared by its views: roles, the requirement prefix of a
// description, and writing many documents in batches the store accepts.

export const ROLES = ['user', 'moderator', 'admin', 'superadmin'];

export const isModerator = (role) => role === 'moderator' || role === 'admin' || role === 'superadmin';
export const isAdmin = (role) => role === 'admin' || role === 'superadmin';
export const isSuperAdmin = (role) => role === 'superadmin';
// Staff act only on accounts below their own role (an unknown role counts as "user").
export const outranks = (role, other) => ROLES.indexOf(role) > Math.max(0, ROLES.indexOf(other));

// "⚠ Requires Brimble v1.2.0+ — " in front of a description of a plugin that needs that version.
export function requirementPrefix(minClientVersion) {
  return '\u26A0 Requires Brimble v' + minClientVersion + '+ \u2014 ';
}

const PREFIX_RE = /^\u26A0 Requires Brimble v[^\s+]*\+? \u2014 /;

// A stored description without its requirement prefix (with or without the "+").
export function stripRequirementPrefix(description) {
  const text = description == null ? '' : String(description);
  return text.replace(PREFIX_RE, '');
}

// The store takes at most 500 writes per batch; we cut at 400 to stay clear of it.
export const BATCH_WRITES = 400;

// Runs `apply(batch, item)` for every item, committing one batch of at most `size` writes after
// the other; `committed(items)` hears of each batch that went through. Resolves to the number of
// items written; a failed batch rejects and stops the rest.
export async function writeInBatches(db, items, apply, { size = BATCH_WRITES, committed = () => {} } = {}) {
  let written = 0;
  for (let start = 0; start < items.length; start += size) {
    const batch = db.batch();
    const part = items.slice(start, start + size);
    for (const item of part) apply(batch, item);
    await batch.commit();
    written += part.length;
    committed(part);
  }
  return written;
}
