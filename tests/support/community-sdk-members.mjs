// Every SDK member the community page calls (community*.js and the start-up banner), by the
// object it is called on. The vendor check and the stand-in check both walk this list; grep
// the page for a member before adding or dropping one here.
export const SDK_MEMBERS = {
  firebase: ['apps', 'initializeApp', 'auth', 'firestore', 'storage'],
  FieldValue: ['serverTimestamp', 'increment', 'delete'],
  Timestamp: ['now'],
  auth: ['currentUser', 'onAuthStateChanged', 'signInWithEmailAndPassword', 'createUserWithEmailAndPassword', 'signOut'],
  user: ['uid', 'email', 'displayName', 'updateProfile', 'reload', 'delete'],
  db: ['collection', 'doc', 'batch'],
  collection: ['doc', 'add', 'where', 'orderBy', 'limit', 'get'],
  query: ['where', 'orderBy', 'limit', 'get'],
  docRef: ['id', 'get', 'set', 'update', 'delete', 'collection'],
  batch: ['set', 'update', 'delete', 'commit'],
  docSnapshot: ['id', 'ref', 'exists', 'data'],
  querySnapshot: ['docs', 'empty', 'size', 'forEach'],
  storage: ['ref'],
  storageRef: ['child', 'fullPath', 'put', 'putString', 'getDownloadURL', 'listAll', 'delete'],
};
