// Stand-in for the SDK's document store script: documents, collections, queries with
// where/orderBy/limit, batches and the field transforms, over the stand-in service.
(function () {
  'use strict';
  const firebase = globalThis.firebase;
  const FirebaseError = firebase.FirebaseError;

  class Timestamp {
    constructor(seconds, nanoseconds) {
      this.seconds = seconds;
      this.nanoseconds = nanoseconds;
    }
    static fromMillis(ms) {
      const seconds = Math.floor(ms / 1000);
      return new Timestamp(seconds, Math.round((ms - seconds * 1000) * 1e6));
    }
    static fromDate(date) { return Timestamp.fromMillis(date.getTime()); }
    static now() { return Timestamp.fromMillis(Date.now()); }
    toMillis() { return this.seconds * 1000 + Math.floor(this.nanoseconds / 1e6); }
    toDate() { return new Date(this.toMillis()); }
    isEqual(other) { return other instanceof Timestamp && other.toMillis() === this.toMillis(); }
    valueOf() { return String(this.toMillis()).padStart(16, '0'); }
  }

  class FieldValue {
    constructor(wire) { this._wire = wire; }
    static serverTimestamp() { return new FieldValue({ __fv: 'serverTimestamp' }); }
    static increment(n) { return new FieldValue({ __fv: 'increment', n: Number(n) }); }
    static delete() { return new FieldValue({ __fv: 'delete' }); }
  }

  // Values to the service: timestamps and transforms in their wire form.
  function encode(v) {
    if (v instanceof FieldValue) return v._wire;
    if (v instanceof Timestamp) return { __ts: v.toMillis() };
    if (Object.prototype.toString.call(v) === '[object Date]') return { __ts: v.getTime() };
    if (Array.isArray(v)) return v.map(encode);
    if (v && typeof v === 'object') {
      const out = {};
      for (const k of Object.keys(v)) if (v[k] !== undefined) out[k] = encode(v[k]);
      return out;
    }
    if (v === undefined) throw new FirebaseError('invalid-argument', 'Unsupported field value: undefined');
    return v;
  }

  function decode(v) {
    if (Array.isArray(v)) return v.map(decode);
    if (v && typeof v === 'object') {
      const keys = Object.keys(v);
      if (keys.length === 1 && keys[0] === '__ts') return Timestamp.fromMillis(v.__ts);
      const out = {};
      for (const k of keys) out[k] = decode(v[k]);
      return out;
    }
    return v;
  }

  function autoId() {
    const chars = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
    const bytes = crypto.getRandomValues(new Uint8Array(20));
    let id = '';
    for (const b of bytes) id += chars[b % chars.length];
    return id;
  }

  function checkData(data) {
    if (!data || typeof data !== 'object' || Array.isArray(data)) {
      throw new FirebaseError('invalid-argument', 'Document data must be an object.');
    }
    return encode(data);
  }

  class DocumentSnapshot {
    constructor(ref, data) {
      this.ref = ref;
      this.id = ref.id;
      this.exists = data !== undefined;
      this._data = data;
    }
    data() { return this._data === undefined ? undefined : decode(this._data); }
    get(field) { const d = this.data(); return d ? d[field] : undefined; }
  }

  class QuerySnapshot {
    constructor(query, docs) {
      this.query = query;
      this.docs = docs;
      this.size = docs.length;
      this.empty = docs.length === 0;
    }
    forEach(cb) { this.docs.forEach(cb); }
  }

  class DocumentReference {
    constructor(db, path) {
      this.firestore = db;
      this.path = path;
      this.id = path.slice(path.lastIndexOf('/') + 1);
    }
    get parent() { return new CollectionReference(this.firestore, this.path.slice(0, this.path.lastIndexOf('/'))); }
    collection(path) { return new CollectionReference(this.firestore, this.path + '/' + path); }
    async get() {
      const answer = await this.firestore._app.call('/db/get', { path: this.path });
      return new DocumentSnapshot(this, answer.exists ? answer.data : undefined);
    }
    set(data, options) { return this.firestore.batch().set(this, data, options).commit(); }
    update(data) { return this.firestore.batch().update(this, data).commit(); }
    delete() { return this.firestore.batch().delete(this).commit(); }
  }

  class Query {
    constructor(db, path, where, orderBy, limit) {
      this.firestore = db;
      this._path = path;
      this._where = where || [];
      this._orderBy = orderBy || [];
      this._limit = limit === undefined ? null : limit;
    }
    where(field, op, value) {
      return new Query(this.firestore, this._path, this._where.concat([[field, op, encode(value)]]),
        this._orderBy, this._limit);
    }
    orderBy(field, direction) {
      const dir = direction === undefined ? 'asc' : direction;
      if (dir !== 'asc' && dir !== 'desc') {
        throw new FirebaseError('invalid-argument', 'Invalid direction "' + dir + '".');
      }
      return new Query(this.firestore, this._path, this._where, this._orderBy.concat([[field, dir]]), this._limit);
    }
    limit(n) {
      if (!Number.isInteger(n) || n <= 0) throw new FirebaseError('invalid-argument', 'Invalid limit ' + n + '.');
      return new Query(this.firestore, this._path, this._where, this._orderBy, n);
    }
    async get() {
      const answer = await this.firestore._app.call('/db/query', {
        collection: this._path, where: this._where, orderBy: this._orderBy, limit: this._limit });
      const coll = new CollectionReference(this.firestore, this._path);
      return new QuerySnapshot(this, answer.docs.map((d) => new DocumentSnapshot(coll.doc(d.id), d.data)));
    }
  }

  class CollectionReference extends Query {
    constructor(db, path) {
      super(db, path);
      this.path = path;
      this.id = path.slice(path.lastIndexOf('/') + 1);
    }
    doc(id) { return new DocumentReference(this.firestore, this.path + '/' + (id === undefined ? autoId() : id)); }
    async add(data) {
      const ref = this.doc();
      await ref.set(data);
      return ref;
    }
  }

  class WriteBatch {
    constructor(db) {
      this._db = db;
      this._writes = [];
      this._committed = false;
    }
    _push(write) {
      if (this._committed) throw new FirebaseError('failed-precondition', 'A write batch can no longer be used after commit() has been called.');
      this._writes.push(write);
      return this;
    }
    set(ref, data, options) {
      return this._push({ op: 'set', path: ref.path, data: checkData(data), merge: !!(options && options.merge) });
    }
    update(ref, data) { return this._push({ op: 'update', path: ref.path, data: checkData(data) }); }
    delete(ref) { return this._push({ op: 'delete', path: ref.path }); }
    async commit() {
      this._committed = true;
      await this._db._app.call('/db/commit', { writes: this._writes });
    }
  }

  function makeFirestore(app) {
    const db = {
      app,
      _app: app,
      collection: (path) => new CollectionReference(db, path),
      doc: (path) => new DocumentReference(db, path),
      batch: () => new WriteBatch(db),
    };
    return db;
  }

  firebase.firestore = (app) => firebase._service('firestore', app, makeFirestore);
  firebase.firestore.FieldValue = FieldValue;
  firebase.firestore.Timestamp = Timestamp;
})();
