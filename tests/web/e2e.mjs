// SPDX-License-Identifier: MIT
// End-to-end test of the web page in headless Chromium or Firefox: the page
// is served over a local http server, given ATR files the test writes
// (picked one by one and as folders), and its slot table, left-out
// reasons, saved file list and built image are compared with what the
// format's rules give and with the native corvane's image for the same
// file list.
//
//   node e2e.mjs --site build/web --corvane build/default/corvane --shots build \
//       --modules build/web-node [--browser chromium|firefox]
//
// --modules is the folder whose node_modules holds puppeteer-core (installed
// there by npm from package-lock.json).
//
// The browser is the system's (found on PATH): Chromium driven over the
// DevTools protocol, Firefox over WebDriver BiDi; puppeteer-core downloads
// no browser. showSaveFilePicker aborts at once in headless Chromium and
// Firefox has none, so the page's "Save as…" path is not tested here; its
// download links are, through a download folder of the test's own.
import fs from 'node:fs';
import path from 'node:path';
import {spawnSync} from 'node:child_process';
import {parseArgs} from 'node:util';
import {atr, dd, makeScratch, nativeBuild as runNative, openPage, sd, write} from './harness.mjs';

const {values: options} = parseArgs({options: {
    site: {type: 'string'}, corvane: {type: 'string'}, shots: {type: 'string'}, modules: {type: 'string'},
    browser: {type: 'string', default: 'chromium'},
}});
for (const name of ['site', 'corvane', 'shots', 'modules']) {
    if (!options[name]) {
        throw new Error(`--${name} is required`);
    }
}
const corvane = path.resolve(options.corvane);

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

// The list native corvane makes from a folder, as -v shows it.
function nativeFolderList(dir, folder) {
    // The image goes into a folder that is not there: nothing is written.
    const run = spawnSync(corvane, ['-v', folder, 'no-such-folder/never.img'], {cwd: dir, encoding: 'utf8'});
    const lines = run.stdout.split('\n');
    const from = lines.indexOf(`file list made from the folder ${folder}:`) + 1;
    return from === 0 ? [] : lines.slice(from, lines.indexOf('', from));
}

const scratch = makeScratch();
const nativeBuild = (dir, listText, image, extra) => runNative(corvane, dir, listText, image, extra);
const browserPage = await openPage({site: options.site, modules: options.modules, scratch,
    browserName: options.browser, onPageError: (error) => check(false, `no error on the page: ${error.message}`)});
const {page} = browserPage;
async function download(selector, name) {
    const got = await browserPage.download(selector, name);
    check(got.state === 'completed', `download of ${name} completes`);
    return got.file;
}
const build = browserPage.build;

try {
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
    async function compareWithNative(listText, what) {
        const built = await build();
        checkEqual(built.verdict.map(([name, ok]) => [name, ok]), [['verify', 'yes'], ['compare', 'yes']],
            `${what}: the page's verify and compare pass`);
        const got = await download('a.download[data-name="corvane.img"]', 'corvane.img');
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

    await browserPage.pickFiles(['single.atr', 'bad.atr', 'enhanced.atr', 'truncated.atr'].map((n) => path.join(scratch, n)));
    await browserPage.pickFolder(path.join(scratch, 'collection'));

    const listFile = await download('#saveList', 'corvane-list.txt');
    const listText = fs.readFileSync(listFile, 'utf8');
    checkEqual(listText.split('\n'), ['single.atr', 'bad.atr', 'enhanced.atr', 'truncated.atr',
        'collection/adventure.ATR', 'collection/zork.atr', '--',
        'collection/games/galaxian.atr', 'collection/games/pacman.atr', '--',
        'collection/games/arcade/defender.atr', ''],
    'saved file list: picked files in their order, the folder sorted, a break before each sub-folder');
    checkEqual(listText.split('\n').slice(4, -1), nativeFolderList(scratch, 'collection'),
        'the folder\'s part of the list is the one native corvane makes of the folder');
    const picked = () => page.evaluate(() => ['pickedFiles', 'pickedFolder'].map((id) => {
        const node = document.getElementById(id);
        return node && node.textContent;
    }));
    checkEqual(await picked(), ['single.atr, bad.atr, enhanced.atr and 1 more', 'collection: 5 ATR file(s)'],
        'the controls show what was picked');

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
    await page.screenshot({path: path.join(options.shots, `web-list-view-${options.browser}.png`)});

    // A break moved by the user: a "--" after the first line.
    await browserPage.replan(() => page.click('#fileList tbody tr:nth-child(1) button[title^="begin"]'));
    const listWithBreak = ['single.atr', '--'].concat(listText.split('\n').slice(1)).join('\n');
    await compareWithNative(listWithBreak, 'demo list with a break');
    checkEqual((await opfsNames()).length, 1, 'the private storage holds the one image');

    // ---- a changed list shows nothing of the last build ----------------------
    const buildResult = () => page.evaluate(() => ({status: document.getElementById('status').textContent,
        progress: document.getElementById('progress').value,
        verdict: document.getElementById('verdict').textContent,
        outputs: document.querySelectorAll('#outputs li').length}));
    await page.click('#clearList');
    await browserPage.pickFiles(['bad.atr', 'truncated.atr'].map((n) => path.join(scratch, n)));
    checkEqual(await buildResult(), {status: '', progress: 0, verdict: '', outputs: 0},
        'after the list changed, no progress, times, verdict or output of the last build');
    check(await page.$eval('#planError', (node) => !node.hidden &&
        node.textContent.includes('no valid ATR images found, exiting')), 'only bad images: the plan says so');

    // ---- a long list: the summary and Build stay in view -----------------------
    await page.click('#clearList');
    for (let k = 0; k < 100; ++k) {
        write(scratch, `hundred/disk${String(k).padStart(3, '0')}.atr`, sd(3, 30 + k));
    }
    await browserPage.pickFolder(path.join(scratch, 'hundred'));
    const inView = () => page.evaluate(() => ['summary', 'build'].map((id) => {
        const box = document.getElementById(id).getBoundingClientRect();
        return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
    }));
    for (const [where, to] of [['at the top', 0], ['halfway down', 0.5], ['at the end', 1]]) {
        await page.evaluate((at) => window.scrollTo(0, at * (document.documentElement.scrollHeight -
            window.innerHeight)), to);
        checkEqual(await inView(), [true, true], `100 images, scrolled ${where}: the summary and Build are in view`);
    }
    check(await page.$eval('#summary', (node) => node.textContent.startsWith(
        '100 file(s): 100 image(s) in 2 partition list(s), 0 left out.')), '100 images: the summary counts them');
    await page.evaluate(() => window.scrollTo(0, 0));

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
    await browserPage.pickFolder(path.join(scratch, 'shapes'));
    checkEqual(await leftOut(), {}, 'real-world shapes: none is left out');
    const shapesList = Object.keys(shapes).sort().join('\n') + '\n';
    await compareWithNative(shapesList, 'real-world shapes');

    // ---- folders picked one after the other, each a list of its own -----------
    for (const breaks of [true, false]) {
        await page.click('#clearList');
        if (!breaks) {
            await page.click('#folderBreaks');
        }
        await browserPage.pickFolder(path.join(scratch, 'collection/games/arcade'));
        await browserPage.pickFolder(path.join(scratch, 'collection/games'));
        const saved = fs.readFileSync(await download('#saveList', 'corvane-list.txt'), 'utf8').split('\n');
        const madeFromGames = nativeFolderList(path.join(scratch, 'collection'), 'games');
        checkEqual(saved, breaks ? ['arcade/defender.atr', '--'].concat(madeFromGames, ['']) :
            ['arcade/defender.atr'].concat(madeFromGames.filter((line) => line !== '--'), ['']),
        breaks ? 'two folders picked: a break before the second, its own list as native corvane makes it' :
            'the box unticked: no break between or inside the folders');
        checkEqual((await picked())[1], 'games: 3 ATR file(s)', 'the folder control shows the last folder');
        if (!breaks) {
            await page.click('#folderBreaks');
        }
    }

    // ---- names in corvane's order (the bytes of their UTF-8), not in that of
    // JavaScript's strings (UTF-16 code units put U+1F600 before U+FF21)
    await page.click('#clearList');
    for (const name of ['\u{1F600}.atr', '\u{FF21}.atr', 'a.atr']) {
        write(scratch, `unicode/${name}`, sd(720, 40));
    }
    await browserPage.pickFolder(path.join(scratch, 'unicode'));
    const unicodeList = fs.readFileSync(await download('#saveList', 'corvane-list.txt'), 'utf8').split('\n');
    checkEqual(unicodeList, ['unicode/a.atr', 'unicode/\u{FF21}.atr', 'unicode/\u{1F600}.atr', ''],
        'a folder\'s names in the order of their bytes');
    checkEqual(unicodeList.slice(0, -1), nativeFolderList(scratch, 'unicode'),
        'the same order as native corvane\'s');

    // ---- a dropped file ------------------------------------------------------
    await page.click('#clearList');
    await browserPage.replan(() => page.evaluate((bytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(bytes)], 'dropped.atr'));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: transfer,
            bubbles: true, cancelable: true}));
    }, [...sd(720, 22)]));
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
        await browserPage.pickFolder(path.join(scratch, 'big'));
    }
    check(await page.$eval('#summary', (node) => node.dataset.fits === 'no' &&
        /too large for an 80-minute CD-R/.test(node.textContent)), 'summary: a 1 GiB image does not fit on a CD-R');
    await page.click('#split');
    await page.click('#layout');
    const chunked = await build();
    checkEqual(chunked.verdict.map(([name, ok]) => [name, ok]), [['verify', 'yes'], ['compare', 'yes']],
        'chunk files: the page\'s verify and compare pass');
    // Each further folder begins a list: four lists of 16.
    const nativeChunks = nativeBuild(scratch, Array(4).fill(bigNames.join('\n')).join('\n--\n') + '\n', 'native.img',
        ['-s', '-L', 'native-layout.txt']);
    check(nativeChunks.status === 0, 'chunk files: native corvane -s -L builds the same list');
    for (const [name, nativeName] of [['corvane.img.000', 'native.img.000'], ['corvane.img.001', 'native.img.001'],
        ['corvane-layout.txt', 'native-layout.txt']]) {
        const got = await download(`a.download[data-name="${name}"]`, name);
        check(fs.readFileSync(got).equals(fs.readFileSync(path.join(scratch, nativeName))),
            `chunk files: ${name} equals native corvane's ${nativeName} byte for byte`);
        fs.rmSync(got);
        fs.rmSync(path.join(scratch, nativeName));
    }
    checkEqual(await page.$$eval('#outputs a.download', (links) => links.map((link) => link.dataset.name).sort()),
        ['corvane-layout.txt', 'corvane.img.000', 'corvane.img.001'], 'chunk files: the outputs offered');
    await page.click('#split');
    await page.click('#layout');

    // ---- cancel in the middle: by Cancel, and by a change of the list -------
    await page.click('#clearList');
    await browserPage.pickFolder(path.join(scratch, 'big'));
    for (const [how, control] of [['by Cancel', '#cancel'], ['by a change of the list', '#addBreak']]) {
        await page.waitForFunction(() => !document.getElementById('build').disabled);
        await page.click('#build');
        await page.waitForFunction(() => {
            const bar = document.getElementById('progress');
            return /^writing/.test(document.getElementById('status').textContent) && bar.value > 0 && bar.value < 0.5;
        }, {timeout: 60000, polling: 10});
        await page.click(control);
        await page.waitForFunction(() => document.body.dataset.build === 'cancelled', {timeout: 60000});
        checkEqual(await opfsNames(), [], `cancelled ${how}: nothing is left in the private storage`);
        checkEqual(await page.$$eval('#outputs li', (items) => items.length), 0, `cancelled ${how}: no output offered`);
    }

    // ---- opened as a file: the page says how to serve it, nothing else ----
    const filePage = await browserPage.browser.newPage();
    await filePage.goto('file://' + path.resolve(options.site, 'index.html'));
    checkEqual(await filePage.evaluate(() => [document.getElementById('needServer').hidden,
        document.getElementById('app').hidden, /python3 -m http.server/.test(document.body.textContent)]),
    [false, true, true], 'file:// page: only the note on how to serve it');
    await filePage.close();
} finally {
    await browserPage.close();
    fs.rmSync(scratch, {recursive: true, force: true});
}
console.log(failures === 0 ? `all web checks passed in ${options.browser}` :
    `${failures} web check(s) failed in ${options.browser}`);
process.exitCode = failures === 0 ? 0 : 1;
