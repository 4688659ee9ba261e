// Local data wipe. Not built yet: refuses rather than pretend to have wiped.
export async function clearWebViewStorage() {
  throw 'Wiping local data is not available yet';
}

export async function wipeAllLocalData() {
  throw 'Wiping local data is not available yet';
}
