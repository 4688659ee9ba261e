// Stand-in for the SDK's storage script: references, uploads of bytes or blobs, download
// addresses, folder listings and deletion, over the stand-in service.
(function () {
  'use strict';
  const firebase = globalThis.firebase;

  const clean = (path) => String(path).split('/').filter((p) => p !== '').join('/');

  class Reference {
    constructor(storage, path) {
      this.storage = storage;
      this.fullPath = clean(path);
      this.name = this.fullPath.slice(this.fullPath.lastIndexOf('/') + 1);
    }
    child(path) { return new Reference(this.storage, this.fullPath + '/' + path); }
    get parent() {
      const i = this.fullPath.lastIndexOf('/');
      return this.fullPath === '' ? null : new Reference(this.storage, i < 0 ? '' : this.fullPath.slice(0, i));
    }
    get root() { return new Reference(this.storage, ''); }
    // The SDK's upload task is awaitable and gives a snapshot with the reference.
    put(data, metadata) {
      const contentType = (metadata && metadata.contentType) || (data && data.type) || 'application/octet-stream';
      const bytes = Object.prototype.toString.call(data) === '[object ArrayBuffer]' ? new Uint8Array(data) : data;
      const task = this.storage._app.call('/storage/put?path=' + encodeURIComponent(this.fullPath), null,
        { bytes, contentType }).then((meta) => {
        this._url = meta.downloadURL;
        return { ref: this, metadata: meta, totalBytes: meta.size, bytesTransferred: meta.size, state: 'success' };
      });
      return { then: task.then.bind(task), catch: task.catch.bind(task), snapshot: null };
    }
    putString(text, format, metadata) {
      return this.put(new TextEncoder().encode(text), metadata || { contentType: 'text/plain' });
    }
    async getDownloadURL() {
      const answer = await this.storage._app.call('/storage/list', { prefix: this.parent ? this.parent.fullPath : '' });
      if (!answer.items.includes(this.fullPath)) {
        throw new firebase.FirebaseError('storage/object-not-found', "Object '" + this.fullPath + "' does not exist.");
      }
      return answer.base.replace(/\?alt=media$/, '') + encodeURIComponent(this.fullPath) + '?alt=media';
    }
    async listAll() {
      const answer = await this.storage._app.call('/storage/list', { prefix: this.fullPath });
      return {
        items: answer.items.map((p) => new Reference(this.storage, p)),
        prefixes: answer.prefixes.map((p) => new Reference(this.storage, p)),
      };
    }
    async delete() { await this.storage._app.call('/storage/delete', { path: this.fullPath }); }
  }

  function makeStorage(app) {
    const storage = { app, _app: app, ref: (path) => new Reference(storage, path || '') };
    return storage;
  }

  firebase.storage = (app) => firebase._service('storage', app, makeStorage);
})();
