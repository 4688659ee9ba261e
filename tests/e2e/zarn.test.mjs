// The map database in the real program: chosen from the page, a path from it walked in the
// game, an area image shown in the window, and the choice kept over a restart.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants as fsConstants, mkdirSync, mkdtempSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makePng } from '../support/png.mjs';
import {
  WAIT, inPage, openProgram, privateFolders, programsWithHome, root, saveScreenshot, startProgram, stopPrivateProgram,
} from './harness.mjs';

const B = 'window.__BRIMBLE__';

// The image file name of area 1, from the program's own table.
function imageName(id) {
  const table = readFileSync(path.join(root, 'src/zarn/map_images.inc'), 'utf8');
  const m = table.match(new RegExp(`\\{${id}, "([a-z_]+\\.png)"\\}`));
  assert.ok(m, `area ${id} has an image name`);
  return m[1];
}

// A 160 x 120 PNG: blue water, a green island and a red path across it.
function mapPng() {
  return makePng(160, 120, (x, y) => {
    const island = (x - 80) ** 2 / 3600 + (y - 60) ** 2 / 1600 < 1;
    const road = island && Math.abs(y - 60 - (x - 80) / 4) < 3;
    return road ? [200, 30, 30] : island ? [40, 160, 60] : [30, 80, 200];
  });
}

describe('the map database in the real program', () => {
  let service;
  let driver;
  let session;
  let game;
  let dir;
  let dbFile;

  before(async () => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'brimble-e2e-map-'));
    dbFile = path.join(dir, 'ombrelund map.db');
    execFileSync('sqlite3', [dbFile], { input: readFileSync(path.join(root, 'tests/fixtures/zarn/small.sql')) });
    writeFileSync(path.join(dir, imageName(1)), mapPng());
    ({ game, service, driver, session } = await startProgram({ greeting: 'Welcome.\r\n> ', accept: true }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game, top: dir }));

  test('choosing the small map from the page', async () => {
    const r = await inPage(session, `
      const [file] = arguments;
      const missing = await ${B}.core.invoke('set_zarn_db_path', { path: file + '.gone' }).then(
        (v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
      const chosen = await ${B}.core.invoke('set_zarn_db_path', { path: file });
      const room = await ${B}.core.invoke('zarn_lookup_room_prefix', { prefix: 'AB12CD0003' });
      const settings = await ${B}.core.invoke('get_settings');
      return { missing, chosen, room, setting: settings.zarn_db_path };
    `, dbFile);
    assert.equal(r.ok, true, JSON.stringify(r));
    const { missing, chosen, room, setting } = r.value;
    assert.equal(missing.ok, false);
    assert.match(missing.e, /^Failed to open Zarn DB: /);
    assert.equal(chosen, null);
    assert.equal(room.room_short, 'Bakery on Main Street');
    assert.equal(setting, dbFile);
  });

  test('a FIFO chosen from the page is refused at once, and the choice stays', async () => {
    const fifo = path.join(dir, 'pipe.db');
    execFileSync('mkfifo', [fifo]);
    const r = await inPage(session, `
      const [file, ms] = arguments;
      const chosen = ${B}.core.invoke('set_zarn_db_path', { path: file }).then(
        (v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
      const late = new Promise((resolve) => setTimeout(() => resolve('no answer'), ms));
      const answer = await Promise.race([chosen, late]);
      const settings = await ${B}.core.invoke('get_settings');
      const room = await ${B}.core.invoke('zarn_lookup_room_prefix', { prefix: 'AB12CD0003' });
      return { answer, setting: settings.zarn_db_path, room: room && room.room_short };
    `, fifo, WAIT / 2);
    release(fifo);
    assert.deepEqual(r, { ok: true, value: {
      answer: { ok: false, e: 'Failed to open Zarn DB: not a regular file' },
      setting: dbFile,
      room: 'Bakery on Main Street',
    } });
  });

  test('every look-up and search answers from the page', async () => {
    const r = await inPage(session, `
      const call = (name, args) => ${B}.core.invoke(name, args);
      const player = 'ab12cd0001';
      return {
        exits: (await call('zarn_get_exits', { roomId: player })).map((e) => e.exit),
        area: (await call('zarn_get_area', { mapId: 3 })).length,
        areaExits: (await call('zarn_get_area_exits', { mapId: 3 })).length,
        info: await call('zarn_get_room_info', { roomId: 'ab12cd0002' }),
        npcItems: (await call('zarn_get_npc_items', { npcId: 'npc03' })).map((i) => [i.item_name, i.sale_price]),
        nearest: (await call('zarn_find_nearest_room', { mapId: 1, x: 60, y: 60, snapRadius: 10 })).room_id,
        rooms: (await call('zarn_search_rooms', { query: 'square', playerRoomId: player })).map((x) => x.room_short),
        items: (await call('zarn_search_items', { query: '50%' })).map((x) => x.item_name),
        places: (await call('zarn_get_item_locations', { itemName: 'candle', playerRoomId: player }))
          .map((x) => x.source_type + ':' + x.room_id),
        npcs: (await call('zarn_search_npcs', { query: 'Miller', playerRoomId: 'ab12cd0002', location: 'Mill' }))
          .map((x) => x.npc_name),
      };
    `);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(r.value, {
      exits: ['north', 'east', 'road'],
      area: 502,
      areaExits: 501,
      info: {
        room: { room_id: 'ab12cd0002', map_id: 1, xpos: 0, ypos: 10, room_short: 'North Road', room_type: 'road' },
        exits: [{ room_id: 'ab12cd0002', connect_id: 'ab12cd0016', exit: 'ne', guessed: 0 }],
        npcs: [],
        shops: [],
      },
      npcItems: [['Zebra cake', '12.5'], ['apple', '1'], ['bread', '']],
      nearest: 'ab12cd0016',
      rooms: ['Town Square', 'Harbour Square'],
      items: ['50% off voucher'],
      places: ['shop:ab12cd0003', 'npc:ab12cd0001'],
      npcs: ['Miller Zoe', 'Miller Tom'],
    });
  });

  test('a path found in the map is walked in the game, step by step', async () => {
    const r = await inPage(session, `
      const [port] = arguments;
      await ${B}.core.invoke('connect', { host: '127.0.0.1', port });
      const steps = await ${B}.core.invoke('zarn_find_path', { fromRoomId: 'ab12cd0001', toRoomId: 'ab12cd0011' });
      const walked = await ${B}.core.invoke('speedwalk_path', { directions: steps });
      return { steps, walked };
    `, game.port);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(r.value.steps, ['east', 'down', 'up', 'west']);
    assert.equal(r.value.walked, null);
    assert.ok(await game.waitFor('east\r\ndown\r\nup\r\nwest\r\n'), `the server got ${JSON.stringify(game.bytes())}`);
    await inPage(session, `await ${B}.core.invoke('disconnect'); return true;`);
  });

  test('an area image is shown in the window', async () => {
    const r = await inPage(session, `
      const url = await ${B}.core.invoke('zarn_get_map_image', { mapId: 1 });
      const none = await ${B}.core.invoke('zarn_get_map_image', { mapId: 36 });
      const img = document.createElement('img');
      img.id = 'e2e-map-image';
      img.style.cssText = 'position:fixed;left:40px;top:40px;width:480px;height:360px;z-index:99999;border:4px solid white';
      await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = url; document.body.append(img); });
      return { prefix: url.slice(0, 22), none, width: img.naturalWidth, height: img.naturalHeight };
    `);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(r.value, { prefix: 'data:image/png;base64,', none: null, width: 160, height: 120 });
    await saveScreenshot(session, 'zarn-map-image');
    await inPage(session, `document.getElementById('e2e-map-image').remove(); return true;`);
  });

  test('the choice is kept over a restart', async () => {
    await session.quit();
    session = await openProgram(driver);
    const r = await inPage(session, `
      const settings = await ${B}.core.invoke('get_settings');
      const room = await ${B}.core.invoke('zarn_lookup_room', { roomId: 'ab12cd0001' });
      return { setting: settings.zarn_db_path, room: room && room.room_short };
    `);
    assert.deepEqual(r, { ok: true, value: { setting: dbFile, room: 'Town Square' } });
  });
});

// Lets an open that waits on the FIFO `file` go on, so a failing run still ends.
function release(file) {
  try {
    closeSync(openSync(file, fsConstants.O_WRONLY | fsConstants.O_NONBLOCK));
  } catch { /* nothing waits on it */ }
}

// A start with a saved map path that names a FIFO: SQLite opens it with a blocking open, which
// would hold the start before the page loads.
describe('a saved map path that is no regular file', () => {
  let run = {};
  let fifo;
  let home;
  let top;

  before(async () => {
    const f = await privateFolders('brimble-e2e-fifo-');
    ({ top, home } = f);
    fifo = path.join(top, 'map.db');
    execFileSync('mkfifo', [fifo]);
    mkdirSync(f.dataDir, { recursive: true });
    writeFileSync(path.join(f.dataDir, 'settings.json'),
      JSON.stringify({ inter_command_delay_ms: 0, speedwalk_delay_ms: 150, zarn_db_path: fifo }));
    run = await startProgram({ env: f.env, accept: true });
  });

  after(async () => {
    release(fifo);
    await stopPrivateProgram(run);
    // A start that waited on the FIFO has no session to end it.
    for (const pid of await programsWithHome(home)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    await stopPrivateProgram({ top });
  });

  test('the page is reached with no map database, the setting kept, and one line says why', async () => {
    const r = await inPage(run.session, `
      const settings = await ${B}.core.invoke('get_settings');
      const room = await ${B}.core.invoke('zarn_lookup_room_prefix', { prefix: '' });
      return { setting: settings.zarn_db_path, room };
    `);
    assert.deepEqual(r, { ok: true, value: { setting: fifo, room: null } });
    const lines = run.driver.stderr().split('\n').filter((l) => l.startsWith('[zarn] '));
    assert.deepEqual(lines, [`[zarn] map database ${JSON.stringify(fifo)} not opened: Failed to open Zarn DB: not a regular file`]);
  });
});
