// SPDX-License-Identifier: MIT
// What the web page's browser test (tests/web/e2e.mjs) and its benchmark
// (bench/web.mjs) share: ATR files written from the format's rules, a
// local http server for the page, and the page opened in a headless
// browser, the system's Chromium or Firefox found on PATH, driven by
// puppeteer-core (which downloads no browser), with a download folder of
// the test's own.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';

// ---- ATR files -------------------------------------------------------------

// An ATR file: the 16-byte header (signature 0x96 0x02, the size of the
// data in 16-byte paragraphs, the sector size), then the sectors. In a
// 256-byte-sector image the first three sectors take 128 bytes. Every
// sector's bytes depend on its number and the seed, so that a sector put
// in the wrong place shows in the image.
export function atr({sectorSize, sectors, seed = 1, headerBytes = null, dataBytes = null}) {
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
export const sd = (sectors, seed) => atr({sectorSize: 128, sectors, seed});
export const dd = (sectors, seed) => atr({sectorSize: 256, sectors, seed});

export function write(dir, name, bytes) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), {recursive: true});
    fs.writeFileSync(file, bytes);
    return file;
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

// The browsers the page is tested in, by the names of their Debian
// packages' commands.
const kBrowsers = {chromium: ['chromium', 'chromium-browser'], firefox: ['firefox-esr', 'firefox']};
export function findBrowser(name) {
    for (const command of kBrowsers[name] || []) {
        const found = spawnSync('sh', ['-c', `command -v ${command}`], {encoding: 'utf8'}).stdout.trim();
        if (found) {
            return found;
        }
    }
    throw new Error(`no ${name} on PATH`);
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Chromium: downloads named by their guid in `downloads`, followed over the
// DevTools protocol. Returns download(click, name): the file and its state.
async function chromiumDownloads(browser, downloads) {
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
    return async (click, name) => {
        const before = new Set(started.keys());
        await click();
        for (let waited = 0; waited < 600000; waited += 20) {
            const guid = [...started.keys()].find((g) => !before.has(g) && started.get(g) === name);
            if (guid && finished.has(guid)) {
                return {file: path.join(downloads, guid), state: finished.get(guid)};
            }
            await pause(20);
        }
        throw new Error(`no download of ${name}`);
    };
}

// Firefox: its preferences save every download into `downloads` without
// asking, under the name the page gives it; WebDriver BiDi's download
// events tell when it began and ended, and where the file is. Each download
// is moved into a folder of its own at its end, so the next of the same
// name gets that name too.
function firefoxPreferences(downloads) {
    return {
        'browser.download.folderList': 2,
        'browser.download.dir': downloads,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.download.start_downloads_in_tmp_dir': false,
        'browser.download.alwaysOpenPanel': false,
        'browser.download.manager.showWhenStarting': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,text/plain',
    };
}
async function firefoxDownloads(browser, downloads) {
    // A download of a blob has no navigation: its URL, a new one for each
    // file the page offers, tells one from another.
    const started = new Map();
    const finished = new Map();
    browser.connection.on('browsingContext.downloadWillBegin',
        (event) => started.set(event.url, event.suggestedFilename));
    browser.connection.on('browsingContext.downloadEnd', (event) => finished.set(event.url, event));
    await browser.connection.send('session.subscribe',
        {events: ['browsingContext.downloadWillBegin', 'browsingContext.downloadEnd']});
    let count = 0;
    return async (click, name) => {
        const before = new Set(started.keys());
        await click();
        for (let waited = 0; waited < 600000; waited += 20) {
            const id = [...started.keys()].find((key) => !before.has(key) && started.get(key) === name);
            const end = id && finished.get(id);
            if (end) {
                if (end.status !== 'complete') {
                    return {file: null, state: 'canceled'};
                }
                const kept = path.join(downloads, `got-${++count}`);
                fs.mkdirSync(kept);
                fs.renameSync(end.filepath, path.join(kept, name));
                return {file: path.join(kept, name), state: 'completed'};
            }
            await pause(20);
        }
        throw new Error(`no download of ${name}`);
    };
}

// Every file below `folder`, by its path below the folder's parent (as a
// browser names the files of a picked folder).
function filesBelow(folder, prefix = path.basename(folder)) {
    let found = [];
    for (const entry of fs.readdirSync(folder, {withFileTypes: true})) {
        const full = path.join(folder, entry.name);
        found = entry.isDirectory() ? found.concat(filesBelow(full, `${prefix}/${entry.name}`)) :
            found.concat([{full, relative: `${prefix}/${entry.name}`}]);
    }
    return found;
}

// Firefox's WebDriver BiDi sets no folder on a folder input (input.setFiles
// refuses a directory), so the test gives the page what the browser gives
// it for a picked folder: the folder's files, set on an input of the test's
// own, each with its path below the folder's parent as webkitRelativePath,
// as the files of the page's folder input in a change event.
async function pickFolderInFirefox(page, folder) {
    const files = filesBelow(folder);
    const helper = await page.evaluateHandle(() => {
        const input = Object.assign(document.createElement('input'), {type: 'file', multiple: true, hidden: true});
        document.body.append(input);
        return input;
    });
    await helper.uploadFile(...files.map((file) => file.full));
    await page.evaluate((input, paths) => {
        const picked = Array.from(input.files, (file, k) =>
            Object.defineProperty(file, 'webkitRelativePath', {value: paths[k]}));
        input.remove();
        const target = document.getElementById('pickFolder');
        Object.defineProperty(target, 'files', {configurable: true, get: () => picked});
        target.dispatchEvent(new Event('change'));
        delete target.files;
    }, helper, files.map((file) => file.relative));
    await helper.dispose();
}

// Opens the page of `site` in a fresh headless `browserName` (chromium or
// firefox) whose profile and download folder are under `scratch`.
// puppeteer-core is loaded from the node_modules of `modules`. Calls are
// made from the returned object.
export async function openPage({site, modules, scratch, onPageError, browserName = 'chromium'}) {
    const puppeteer = createRequire(path.resolve(modules, 'package.json'))('puppeteer-core');
    const downloads = path.join(scratch, 'downloads');
    fs.mkdirSync(downloads, {recursive: true});
    const server = await serve(path.resolve(site));
    const executablePath = findBrowser(browserName);
    const userDataDir = path.join(scratch, 'profile');
    let browser;
    if (browserName === 'firefox') {
        fs.mkdirSync(userDataDir, {recursive: true});
        // WebDriver BiDi, puppeteer-core's protocol for Firefox.
        browser = await puppeteer.launch({browser: 'firefox', executablePath, headless: true, userDataDir,
            extraPrefsFirefox: firefoxPreferences(downloads), protocolTimeout: 600000,
            // What Firefox writes beside its profile stays in the scratch folder too.
            env: Object.assign({}, process.env, {HOME: scratch, TMPDIR: scratch, MOZ_CRASHREPORTER_DISABLE: '1'})});
    } else {
        const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'];
        if (process.getuid && process.getuid() === 0) {
            args.push('--no-sandbox');
        }
        browser = await puppeteer.launch({executablePath, headless: false, args, userDataDir,
            protocolTimeout: 600000});
    }
    // The browser runs in a process group of its own: ended from outside
    // (say by ctest's timeout), the caller takes it down and the scratch
    // folder with it.
    for (const signal of ['SIGTERM', 'SIGINT']) {
        process.on(signal, () => {
            browser.process().kill('SIGKILL');
            fs.rmSync(scratch, {recursive: true, force: true});
            process.exit(1);
        });
    }
    const downloadBy = await (browserName === 'firefox' ? firefoxDownloads(browser, downloads) :
        chromiumDownloads(browser, downloads));
    const page = await browser.newPage();
    if (onPageError) {
        page.on('pageerror', onPageError);
    }
    await page.setViewport({width: 1100, height: 1400});
    await page.goto(`http://127.0.0.1:${server.address().port}/`);

    const plannedNow = () => page.evaluate(() => document.body.dataset.planned || '');
    // Runs `action` (which changes the list) and waits for the new plan.
    async function replan(action) {
        const before = await plannedNow();
        await action();
        await page.waitForFunction((b) => document.body.dataset.planned && document.body.dataset.planned !== b,
            {timeout: 60000}, before);
    }
    return {
        browser, page, browserName,
        replan,
        pickFiles: (files) => replan(async () => (await page.$('#pickFiles')).uploadFile(...files)),
        pickFolder: (folder) => replan(() => (browserName === 'firefox' ? pickFolderInFirefox(page, folder) :
            page.$('#pickFolder').then((input) => input.uploadFile(folder)))),
        // Clicks a download link; the downloaded file's path and its state
        // ('completed' or 'canceled').
        download: (selector, name) => downloadBy(() => page.click(selector), name),
        // Clicks Build and waits for its end: the state, the verdict lines
        // and the page's timings.
        async build() {
            await page.waitForFunction(() => !document.getElementById('build').disabled);
            await page.click('#build');
            await page.waitForFunction(() => ['done', 'failed', 'cancelled'].includes(document.body.dataset.build) &&
                document.getElementById('cancel').disabled, {timeout: 600000});
            return page.evaluate(() => ({
                state: document.body.dataset.build,
                verdict: Array.from(document.querySelectorAll('#verdict [data-check]'),
                    (item) => [item.dataset.check, item.dataset.ok, item.textContent]),
                timings: JSON.parse(document.body.dataset.timings || '{}'),
            }));
        },
        async close() {
            await browser.close();
            server.close();
        },
    };
}

// A fresh scratch folder for one run.
export const makeScratch = () => fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-web-'));

// Runs the native corvane in `dir` on `listText`; its status and output.
export function nativeBuild(corvane, dir, listText, image, options = []) {
    fs.writeFileSync(path.join(dir, 'native-list.txt'), listText);
    const run = spawnSync(corvane, options.concat(['native-list.txt', image]), {cwd: dir, encoding: 'utf8'});
    return {status: run.status, stdout: run.stdout};
}
