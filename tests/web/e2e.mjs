// SPDX-License-Identifier: MIT
// End-to-end test of the web page in headless Chromium: the page is served
// over a local http server, given ATR files the test writes (picked one by
// one and as a folder), and its slot table, left-out reasons, saved file
// list and built image are compared with what the format's rules give and
// with the native corvane's image for the same file list.
//
//   node e2e.mjs --site build/web --corvane build/default/corvane --shots build \
//       --modules build/web-node
//
// --modules is the folder whose node_modules holds puppeteer-core (installed
// there by npm from package-lock.json).
//
// Chromium is the system's (found on PATH); puppeteer-core drives it and
// downloads no browser. showSaveFilePicker aborts at once in headless
// Chromium, so the page's "Save as…" path is not tested here; its download
// links are, through a download folder set over the DevTools protocol.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';
import {parseArgs} from 'node:util';

const {values: options} = parseArgs({options: {
    site: {type: 'string'}, corvane: {type: 'string'}, shots: {type: 'string'}, modules: {type: 'string'},
}});
for (const name of ['site', 'corvane', 'shots', 'modules']) {
    if (!options[name]) {
        throw new Error(`--${name} is required`);
    }
}
const site = path.resolve(options.site);
const corvane = path.resolve(options.corvane);
const puppeteer = createRequire(path.resolve(options.modules, 'package.json'))('puppeteer-core');

let failures = 0;
function check(condition, what) {
    console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
    if (!condition) {
        failures += 1;
    }
}
function checkEqual(actual, expected, what) {
    const same = JSON.stringify(actual) === JSON.stringify(expected);
    check(same, what);
    if (!same) {
        console.log('  expected', JSON.stringify(expected));
        console.log('  actual  ', JSON.stringify(actual));
    }
}

// ---- ATR files -------------------------------------------------------------

// An ATR file: the 16-byte header (signature 0x96 0x02, the size of the
// data in 16-byte paragraphs, the sector size), then the sectors. In a
// 256-byte-sector image the first three sectors take 128 bytes. Every
// sector's bytes depend on its number and the seed, so that a sector put
// in the wrong place shows in the image.
function atr({sectorSize, sectors, seed = 1, headerBytes = null, dataBytes = null}) {
    const lengthOf = (k) => (sectorSize === 256 && k > 3 ? 256 : 128);
    let natural = 0;
    for (let k = 1; k <= sectors; ++k) {
        natural += lengthOf(k);
    }
    const data = dataBytes === null ? natural : dataBytes;
    const size = headerBytes === null ? natural : headerBytes;
    const file = Buffer.alloc(16 + data);
    const paragraphs = size / 16;
    file[0] = 0x96;
    file[1] = 0x02;
    file.writeUInt16LE(paragraphs & 0xffff, 2);
    file.writeUInt16LE(sectorSize, 4);
    file[6] = (paragraphs >>> 16) & 0xff;
    file[7] = (paragraphs >>> 24) & 0xff;
    let at = 16;
    for (let k = 1; k <= sectors && at < file.length; ++k) {
        const length = Math.min(lengthOf(k), file.length - at);
        for (let i = 0; i < length; ++i) {
            file[at + i] = (k * 7 + i * 13 + seed * 101) & 0xff;
        }
        at += length;
    }
    return file;
}
const sd = (sectors, seed) => atr({sectorSize: 128, sectors, seed});
const dd = (sectors, seed) => atr({sectorSize: 256, sectors, seed});

function write(dir, name, bytes) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), {recursive: true});
    fs.writeFileSync(file, bytes);
    return file;
}

// ---- the native program ----------------------------------------------------

function nativeBuild(dir, listText, image, options = []) {
    fs.writeFileSync(path.join(dir, 'native-list.txt'), listText);
    const run = spawnSync(corvane, options.concat(['native-list.txt', image]), {cwd: dir, encoding: 'utf8'});
    return {status: run.status, stdout: run.stdout};
}
// corvane's left-out lines, "path : reason", by path.
function leftOutReasons(stdout, paths) {
    const reasons = {};
    for (const line of stdout.split('\n')) {
        const p = paths.find((candidate) => line.startsWith(candidate + ' : '));
        if (p) {
            reasons[p] = line.slice(p.length + 3);
        }
    }
    return reasons;
}

// ---- the server and the browser ---------------------------------------------

const kTypes = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm'};
function serve(root) {
    const server = http.createServer((request, response) => {
        const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        const file = path.join(root, name === '/' ? 'index.html' : name);
        if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream'});
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function findChromium() {
    for (const name of ['chromium', 'chromium-browser']) {
        const found = spawnSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).stdout.trim();
        if (found) {
            return found;
        }
    }
    throw new Error('no chromium on PATH');
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-'));
const downloads = path.join(scratch, 'downloads');
fs.mkdirSync(downloads);
const server = await serve(site);
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
}
const browser = await puppeteer.launch({executablePath: findChromium(), headless: false, args,
    userDataDir: path.join(scratch, 'profile'), protocolTimeout: 600000});
// Chromium runs in a process group of its own: ended from outside (ctest's
// timeout), the test takes it down and its folder with it.
for (const signal of ['SIGTERM', 'SIGINT']) {
    process.on(signal, () => {
        browser.process().kill('SIGKILL');
        fs.rmSync(scratch, {recursive: true, force: true});
        process.exit(1);
    });
}

try {
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', {behavior: 'allowAndName', downloadPath: downloads,
        eventsEnabled: true});
    const started = new Map();
    const finished = new Map();
    cdp.on('Browser.downloadWillBegin', (event) => started.set(event.guid, event.suggestedFilename));
    cdp.on('Browser.downloadProgress', (event) => {
        if (event.state === 'completed' || event.state === 'canceled') {
            finished.set(event.guid, event.state);
        }
    });
    // Clicks a download link and returns the path of the downloaded file.
    async function download(page, selector, name) {
        const before = new Set(started.keys());
        await page.click(selector);
        for (let waited = 0; waited < 600000; waited += 50) {
            const guid = [...started.keys()].find((g) => !before.has(g) && started.get(g) === name);
            if (guid && finished.has(guid)) {
                check(finished.get(guid) === 'completed', `download of ${name} completes`);
                return path.join(downloads, guid);
            }
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        throw new Error(`no download of ${name}`);
    }

    const page = await browser.newPage();
    page.on('pageerror', (error) => check(false, `no error on the page: ${error.message}`));
    await page.setViewport({width: 1100, height: 1400});
    const url = `http://127.0.0.1:${server.address().port}/`;
    await page.goto(url);

    const planned = async (before) => {
        await page.waitForFunction((b) => document.body.dataset.planned && document.body.dataset.planned !== b,
            {timeout: 60000}, before);
    };
    const plannedNow = () => page.evaluate(() => document.body.dataset.planned || '');
    const slotTable = () => page.$$eval('table.slots', (tables) => tables.map((table) => ({
        list: table.dataset.list,
        slots: Array.from(table.tBodies[0].rows, (row) => Array.from(row.cells, (cell) => cell.textContent)),
    })));
    const leftOut = () => page.$$eval('#leftOut li', (items) => Object.fromEntries(
        items.map((item) => [item.dataset.path, item.querySelector('.reason').textContent])));
    const opfsNames = () => page.evaluate(async () => {
        const names = [];
        for await (const name of (await navigator.storage.getDirectory()).keys()) {
            names.push(name);
        }
        return names;
    });
    async function build() {
        await page.waitForFunction(() => !document.getElementById('build').disabled);
        await page.click('#build');
        await page.waitForFunction(() => ['done', 'failed', 'cancelled'].includes(document.body.dataset.build) &&
            document.getElementById('cancel').disabled, {timeout: 600000});
        return page.evaluate(() => ({
            state: document.body.dataset.build,
            verdict: Array.from(document.querySelectorAll('#verdict [data-check]'),
                (item) => [item.dataset.check, item.dataset.ok, item.textContent]),
        }));
    }
    async function compareWithNative(listText, what) {
        const built = await build();
        checkEqual(built.verdict.map(([name, ok]) => [name, ok]), [['verify', 'yes'], ['compare', 'yes']],
            `${what}: the page's verify and compare pass`);
        const got = await download(page, 'a.download[data-name="corvane.img"]', 'corvane.img');
        const native = nativeBuild(scratch, listText, 'native.img');
        check(native.status === 0, `${what}: native corvane builds the same list`);
        const same = fs.readFileSync(got).equals(fs.readFileSync(path.join(scratch, 'native.img')));
        check(same, `${what}: the page's image equals native corvane's byte for byte`);
        fs.rmSync(got);
    }

    // ---- the demo list: files, a bad one, a folder given unsorted ----------
    write(scratch, 'single.atr', sd(720, 1));
    write(scratch, 'enhanced.atr', sd(1040, 2));
    write(scratch, 'bad.atr', Buffer.from('this is not an ATR image at all\n'.repeat(4)));
    write(scratch, 'truncated.atr', sd(720, 3).subarray(0, 5000));
    // Written out of order, so that the folder's files do not arrive sorted.
    write(scratch, 'collection/zork.atr', dd(720, 4));
    write(scratch, 'collection/games/pacman.atr', sd(720, 5));
    write(scratch, 'collection/adventure.ATR', dd(720, 6));
    write(scratch, 'collection/games/galaxian.atr', sd(1040, 7));
    write(scratch, 'collection/readme.txt', Buffer.from('not listed: not an .atr file\n'));
    write(scratch, 'collection/games/arcade/defender.atr', sd(40, 8));

    let mark = await plannedNow();
    const pick = await page.$('#pickFiles');
    await pick.uploadFile(...['single.atr', 'bad.atr', 'enhanced.atr', 'truncated.atr'].map((n) => path.join(scratch, n)));
    await planned(mark);
    mark = await plannedNow();
    await (await page.$('#pickFolder')).uploadFile(path.join(scratch, 'collection'));
    await planned(mark);

    const listFile = await download(page, '#saveList', 'corvane-list.txt');
    const listText = fs.readFileSync(listFile, 'utf8');
    checkEqual(listText.split('\n'), ['single.atr', 'bad.atr', 'enhanced.atr', 'truncated.atr',
        'collection/adventure.ATR', 'collection/zork.atr', '--',
        'collection/games/galaxian.atr', 'collection/games/pacman.atr', '--',
        'collection/games/arcade/defender.atr', ''],
    'saved file list: picked files in their order, the folder sorted, a break before each sub-folder');

    // Slots: ID, density, sector count (720 at least), the name from the file
    // name without .atr, upper case, at most 10 characters, and the file.
    checkEqual(await slotTable(), [
        {list: '1', slots: [
            ['1A', 'single', '720', 'SINGLE', 'single.atr'],
            ['1B', 'single', '1040', 'ENHANCED', 'enhanced.atr'],
            ['1C', 'double', '720', 'ADVENTURE', 'collection/adventure.ATR'],
            ['1D', 'double', '720', 'ZORK', 'collection/zork.atr']]},
        {list: '2', slots: [
            ['1A', 'single', '1040', 'GALAXIAN', 'collection/games/galaxian.atr'],
            ['1B', 'single', '720', 'PACMAN', 'collection/games/pacman.atr']]},
        {list: '3', slots: [
            ['1A', 'single', '720', 'DEFENDER', 'collection/games/arcade/defender.atr']]},
    ], 'slot table of the demo list');
    const native = nativeBuild(scratch, listText, 'native.img');
    const reasons = await leftOut();
    checkEqual(Object.keys(reasons), ['bad.atr', 'truncated.atr'], 'left-out files: the bad and the truncated one');
    checkEqual(reasons, leftOutReasons(native.stdout, ['bad.atr', 'truncated.atr']),
        'left-out reasons are corvane\'s own');
    const summary = await page.$eval('#summary', (node) => [node.textContent, node.dataset.fits]);
    check(summary[1] === 'yes' && /fits on an 80-minute CD-R/.test(summary[0]), 'summary: the image fits on a CD-R');
    check(summary[0].includes(`${fs.statSync(path.join(scratch, 'native.img')).size.toLocaleString('en')} bytes`),
        'summary: the image size is the native image\'s');
    await page.screenshot({path: path.join(options.shots, 'web-list-view.png'), fullPage: true});

    // A break moved by the user: a "--" after the first line.
    mark = await plannedNow();
    await page.click('#fileList tbody tr:nth-child(1) button[title^="begin"]');
    await planned(mark);
    const listWithBreak = ['single.atr', '--'].concat(listText.split('\n').slice(1)).join('\n');
    await compareWithNative(listWithBreak, 'demo list with a break');
    checkEqual((await opfsNames()).length, 1, 'the private storage holds the one image');

    // ---- real-world shapes ---------------------------------------------------
    await page.click('#clearList');
    const shapes = {
        'shapes/sd.atr': sd(720, 11),
        'shapes/ed.atr': sd(1040, 12),
        // 256-byte sectors, the first three of 128 bytes, size as stored.
        'shapes/dd.atr': dd(720, 13),
        // The same data with the size given as 720 x 256, as some tools write it.
        'shapes/dd-fullsize.atr': atr({sectorSize: 256, sectors: 720, seed: 14, headerBytes: 720 * 256}),
        // Full 256-byte boot sectors: the file is longer than the header says.
        'shapes/dd-longboot.atr': atr({sectorSize: 256, sectors: 720, seed: 15, dataBytes: 720 * 256}),
        'shapes/short3.atr': sd(3, 16),
        'shapes/short100.atr': dd(100, 17),
        'shapes/sd-odd.atr': atr({sectorSize: 128, sectors: 721, seed: 18, headerBytes: 721 * 128 + 48,
            dataBytes: 721 * 128 + 48}),
        'shapes/large-dd.atr': dd(65535, 19),
        'shapes/sd-2000.atr': sd(2000, 20),
    };
    for (const [name, bytes] of Object.entries(shapes)) {
        write(scratch, name, bytes);
    }
    mark = await plannedNow();
    await page.$('#pickFolder').then((input) => input.uploadFile(path.join(scratch, 'shapes')));
    await planned(mark);
    checkEqual(await leftOut(), {}, 'real-world shapes: none is left out');
    const shapesList = Object.keys(shapes).sort().join('\n') + '\n';
    await compareWithNative(shapesList, 'real-world shapes');

    // ---- a dropped file ------------------------------------------------------
    await page.click('#clearList');
    mark = await plannedNow();
    await page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.atr'));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: transfer,
            bubbles: true, cancelable: true}));
    }, [...sd(720, 22)]);
    await planned(mark);
    checkEqual(await slotTable(), [{list: '1', slots: [['1A', 'single', '720', 'DROPPED', 'dropped.atr']]}],
        'a dropped file is in the slot table');

    // ---- 1 GiB chunk files and the layout file, an image beyond a CD-R --------
    await page.click('#clearList');
    const big = dd(65535, 21);
    const bigNames = [];
    for (let k = 0; k < 16; ++k) {
        bigNames.push(`big/disk${String(k).padStart(2, '0')}.atr`);
        write(scratch, bigNames[k], big);
    }
    // The same folder four times: 64 images of 16 MiB, two chunk files.
    for (let k = 0; k < 4; ++k) {
        mark = await plannedNow();
        await page.$('#pickFolder').then((input) => input.uploadFile(path.join(scratch, 'big')));
        await planned(mark);
    }
    check(await page.$eval('#summary', (node) => node.dataset.fits === 'no' &&
        /too large for an 80-minute CD-R/.test(node.textContent)), 'summary: a 1 GiB image does not fit on a CD-R');
    await page.click('#split');
    await page.click('#layout');
    const chunked = await build();
    checkEqual(chunked.verdict.map(([name, ok]) => [name, ok]), [['verify', 'yes'], ['compare', 'yes']],
        'chunk files: the page\'s verify and compare pass');
    const nativeChunks = nativeBuild(scratch, Array(4).fill(bigNames.join('\n')).join('\n') + '\n', 'native.img',
        ['-s', '-L', 'native-layout.txt']);
    check(nativeChunks.status === 0, 'chunk files: native corvane -s -L builds the same list');
    for (const [name, nativeName] of [['corvane.img.000', 'native.img.000'], ['corvane.img.001', 'native.img.001'],
        ['corvane-layout.txt', 'native-layout.txt']]) {
        const got = await download(page, `a.download[data-name="${name}"]`, name);
        check(fs.readFileSync(got).equals(fs.readFileSync(path.join(scratch, nativeName))),
            `chunk files: ${name} equals native corvane's ${nativeName} byte for byte`);
        fs.rmSync(got);
        fs.rmSync(path.join(scratch, nativeName));
    }
    checkEqual(await page.$$eval('#outputs a.download', (links) => links.map((link) => link.dataset.name).sort()),
        ['corvane-layout.txt', 'corvane.img.000', 'corvane.img.001'], 'chunk files: the outputs offered');
    await page.click('#split');
    await page.click('#layout');

    // ---- cancel in the middle ------------------------------------------------
    await page.click('#clearList');
    mark = await plannedNow();
    await page.$('#pickFolder').then((input) => input.uploadFile(path.join(scratch, 'big')));
    await planned(mark);
    await page.waitForFunction(() => !document.getElementById('build').disabled);
    await page.click('#build');
    await page.waitForFunction(() => {
        const bar = document.getElementById('progress');
        return /^writing/.test(document.getElementById('status').textContent) && bar.value > 0 && bar.value < 0.5;
    }, {timeout: 60000, polling: 10});
    await page.click('#cancel');
    await page.waitForFunction(() => document.body.dataset.build === 'cancelled', {timeout: 60000});
    checkEqual(await opfsNames(), [], 'cancelled: nothing is left in the private storage');
    checkEqual(await page.$$eval('#outputs li', (items) => items.length), 0, 'cancelled: no output offered');
} finally {
    await browser.close();
    server.close();
    fs.rmSync(scratch, {recursive: true, force: true});
}
console.log(failures === 0 ? 'all web checks passed' : `${failures} web check(s) failed`);
process.exitCode = failures === 0 ? 0 : 1;
