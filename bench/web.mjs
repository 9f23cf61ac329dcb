// SPDX-License-Identifier: MIT
// The browser build against the native programs on one large file list: 16
// ATR files of 65,535 double-density sectors (16 MiB each in the image),
// listed COPIES times over (default 44 times 16 MiB, about 700 MiB). Each
// round, in an order that rotates from round to round:
//
//   native  corvane builds the image, corvane-inspect verifies it and
//           compares it with the list (on several threads; the compare
//           also on one processor, as the browser's build runs)
//   node    the module (corvane.js) under node does the same three, on the
//           host's files through node's file system
//   page    the page in headless Chromium (or Firefox) builds the image into the
//           browser's private storage and verifies and compares it there
//           (its own timings), then the image is downloaded
//   read    the browser's own read speed, the page's yardstick: a Worker
//           of the same page reads the same picked files, as listed, once
//           through FileReaderSync in 4 MiB slices (as the page's input
//           folder reads them), and nothing else
//
// With --before-site, an earlier build's page and module run in the same
// rounds beside today's. A round counts only when every program succeeds,
// the page's verify and compare pass and the downloaded file has the native
// image's size. It reports each time's median, quartiles and best, and each
// ratio to the native program as the median and quartiles of the per-round
// ratios and the best time over the best time (the verdict: this machine is
// shared, and single rounds jump).
//
//   node bench/web.mjs --site build/web --corvane build/default/corvane \
//       --inspect build/default/inspect/corvane-inspect --modules build/web-node \
//       [--before-site DIR] [--rounds 5] [--copies 44] [--scratch DIR] \
//       [--browser chromium|firefox]
//
// The largest image the page builds and downloads here: --copies 256 --rounds 1
// (4 GiB; the scratch folder then needs about three times that).
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {parseArgs} from 'node:util';
import {dd, makeScratch, openPage, write} from '../tests/web/harness.mjs';

const {values: options} = parseArgs({options: {
    site: {type: 'string'}, corvane: {type: 'string'}, inspect: {type: 'string'}, modules: {type: 'string'},
    'before-site': {type: 'string'}, rounds: {type: 'string', default: '5'},
    copies: {type: 'string', default: '44'}, scratch: {type: 'string'},
    browser: {type: 'string', default: 'chromium'},
}});
const rounds = Number(options.rounds);
const copies = Number(options.copies);
const scratch = options.scratch ? fs.mkdtempSync(path.join(options.scratch, 'corvane-web-')) : makeScratch();
const sites = {today: path.resolve(options.site)};
if (options['before-site']) {
    sites.before = path.resolve(options['before-site']);
}

const disk = dd(65535, 3);
const names = [];
for (let k = 0; k < 16; ++k) {
    names.push(`big/disk${String(k).padStart(2, '0')}.atr`);
    write(scratch, names[k], disk);
}
const listed = Array.from({length: copies}, (_, k) => names[k % names.length]);
fs.writeFileSync(path.join(scratch, 'list.txt'), listed.join('\n') + '\n');

const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
// One program run in the scratch folder; its wall time in seconds.
function timed(program, args, what) {
    const start = process.hrtime.bigint();
    const run = spawnSync(program[0], [...program.slice(1), ...args], {cwd: scratch, maxBuffer: 1 << 26});
    const time = seconds(start);
    if (run.status !== 0) {
        throw new Error(`${what} failed (${run.status}): ${String(run.stdout).slice(-300)} ${String(run.stderr).slice(-300)}`);
    }
    return time;
}

const times = {}; // name -> [seconds per round]
const record = (name, round, value) => {
    (times[name] = times[name] || [])[round] = value;
};

// The native compare uses several threads, the browser's build one: the
// native compare is also timed on one processor (taskset, where there is
// one), the same C++ on the same share of the machine.
const oneCore = (() => {
    if (spawnSync('taskset', ['-V']).status !== 0) {
        return null;
    }
    const allowed = /Cpus_allowed_list:\s*(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'));
    return ['taskset', '-c', allowed ? allowed[1] : '0'];
})();

// The three native runs, or the module's under node.
// Under node, the module's start (loading and compiling it) is timed too:
// a fixed cost of each run that the native programs do not have.
function commandLine(tag, round, corvane, inspect) {
    const image = `${tag}.img`;
    if (inspect[0] === 'node') {
        record(`${tag} start`, round, timed(inspect, ['--version'], `${tag} start`));
    }
    fs.rmSync(path.join(scratch, image), {force: true});
    record(`${tag} build`, round, timed(corvane, ['list.txt', image], `${tag} corvane`));
    const size = fs.statSync(path.join(scratch, image)).size;
    record(`${tag} verify`, round, timed(inspect, ['verify', image], `${tag} verify`));
    record(`${tag} compare`, round, timed(inspect, ['compare', 'list.txt', image], `${tag} compare`));
    if (tag === 'native' && oneCore) {
        record(`${tag} compare, one core`, round,
            timed([...oneCore, ...inspect], ['compare', 'list.txt', image], `${tag} compare, one core`));
    }
    fs.rmSync(path.join(scratch, image));
    return size;
}

// The browser's read of the listed files, in seconds: the yardstick of
// what the page can do at best with its inputs (both its build and its
// compare read every listed file once).
async function pageRead(browserPage) {
    const page = browserPage.page;
    if (!(await page.$('#benchRead'))) {
        await page.evaluate(() => {
            const input = Object.assign(document.createElement('input'),
                {type: 'file', id: 'benchRead', multiple: true, webkitdirectory: true});
            input.style.display = 'none';
            document.body.appendChild(input);
        });
        await (await page.$('#benchRead')).uploadFile(path.join(scratch, 'big'));
        await page.waitForFunction((count) => document.getElementById('benchRead').files.length === count, {},
            names.length);
    }
    const result = await page.evaluate(async (count) => {
        const files = Array.from(document.getElementById('benchRead').files)
            .sort((a, b) => a.webkitRelativePath.localeCompare(b.webkitRelativePath));
        const code = `onmessage = (event) => {
            const reader = new FileReaderSync();
            const start = performance.now();
            let bytes = 0;
            for (const file of event.data) {
                for (let at = 0; at < file.size; at += 4 << 20) {
                    bytes += reader.readAsArrayBuffer(file.slice(at, Math.min(file.size, at + (4 << 20)))).byteLength;
                }
            }
            postMessage({ms: performance.now() - start, bytes});
        };`;
        const url = URL.createObjectURL(new Blob([code], {type: 'text/javascript'}));
        const worker = new Worker(url);
        const listed = Array.from({length: count}, (_, k) => files[k % files.length]);
        const answer = await new Promise((resolve) => {
            worker.onmessage = (event) => resolve(event.data);
            worker.onerror = (event) => resolve({error: String(event.message)});
            worker.postMessage(listed);
        });
        worker.terminate();
        URL.revokeObjectURL(url);
        return answer;
    }, copies);
    if (result.error || result.bytes !== copies * disk.length) {
        throw new Error(`the page read ${result.bytes} bytes of ${copies * disk.length}`);
    }
    return result.ms / 1000;
}

const pages = {};
try {
    for (const [tag, site] of Object.entries(sites)) {
        // Each browser has a folder of its own (its profile, its downloads).
        const own = fs.mkdtempSync(path.join(scratch, `page-${tag}-`));
        const browserPage = pages[tag] = await openPage({site, modules: options.modules, scratch: own,
            browserName: options.browser});
        // The page gets the same list: the folder picked until it holds
        // COPIES, with the box unticked, so that no folder begins a list of
        // its own.
        await browserPage.page.click('#folderBreaks');
        for (let k = 0; k < Math.ceil(copies / names.length); ++k) {
            await browserPage.pickFolder(path.join(scratch, 'big'));
        }
        const extra = Math.ceil(copies / names.length) * names.length - copies;
        for (let k = 0; k < extra; ++k) {
            await browserPage.replan(() => browserPage.page.click('#fileList tbody tr:last-child button[title^="remove"]'));
        }
    }
    const steps = [['native', () => commandLine('native', round, [path.resolve(options.corvane)],
        [path.resolve(options.inspect)])]];
    let round = 0;
    for (const [tag, site] of Object.entries(sites)) {
        const module = path.join(site, 'corvane.js');
        steps.push([`node ${tag}`, () => commandLine(`node-${tag}`, round, ['node', '--no-experimental-fetch', module, 'corvane'],
            ['node', '--no-experimental-fetch', module, 'inspect'])]);
        steps.push([`page ${tag}`, async () => {
            const built = await pages[tag].build();
            if (built.state !== 'done' || built.verdict.some(([, ok]) => ok !== 'yes')) {
                throw new Error(`the ${tag} page's build failed: ${JSON.stringify(built)}`);
            }
            record(`page-${tag} build`, round, built.timings.write / 1000);
            record(`page-${tag} verify`, round, built.timings.verify / 1000);
            record(`page-${tag} compare`, round, built.timings.compare / 1000);
            const start = process.hrtime.bigint();
            const got = await pages[tag].download('a.download[data-name="corvane.img"]', 'corvane.img');
            record(`page-${tag} download`, round, seconds(start));
            const gotSize = got.state === 'completed' ? fs.statSync(got.file).size : -1;
            fs.rmSync(got.file, {force: true});
            return gotSize;
        }]);
    }
    steps.push(['read', async () => {
        record('page read', round, await pageRead(pages.today));
        return undefined;
    }]);
    for (; round < rounds; ++round) {
        const sizes = [];
        for (let k = 0; k < steps.length; ++k) {
            const [what, step] = steps[(k + round) % steps.length];
            sizes.push([what, await step()]);
        }
        sizes.splice(sizes.findIndex(([what]) => what === 'read'), 1);
        const wrong = sizes.filter(([, size]) => size !== sizes[0][1]);
        if (wrong.length > 0) {
            throw new Error(`round ${round + 1}: the images differ in size: ${JSON.stringify(sizes)}`);
        }
        console.log(`round ${round + 1}: ${sizes[0][1]} bytes; ` + Object.entries(times)
            .map(([name, values]) => `${name} ${values[round].toFixed(2)} s`).join(', '));
    }
} finally {
    for (const browserPage of Object.values(pages)) {
        await browserPage.close();
    }
    fs.rmSync(scratch, {recursive: true, force: true});
}

const sorted = (values) => [...values].sort((a, b) => a - b);
const quantile = (values, p) => {
    const s = sorted(values);
    const x = (s.length - 1) * p;
    const i = Math.floor(x);
    return i + 1 >= s.length ? s[s.length - 1] : s[i] + (x - i) * (s[i + 1] - s[i]);
};
const cells = (values) => `${quantile(values, 0.5).toFixed(3).padStart(8)} ` +
    `${quantile(values, 0.25).toFixed(3)}-${quantile(values, 0.75).toFixed(3).padEnd(7)} ` +
    `${Math.min(...values).toFixed(3).padStart(7)}`;
console.log(`\n${rounds} rounds, ${copies} copies of a 16 MiB entry; native corvane and corvane-inspect` +
    ` do not sync their outputs unless they do so themselves`);
console.log(`${'seconds'.padEnd(36)} median  quartiles       best`);
for (const [name, values] of Object.entries(times)) {
    console.log(`${name.padEnd(36)}${cells(values)}`);
}
// ratio NAME BASE TARGET: per-round ratios and best over best.
console.log(`\n${'time ratio'.padEnd(36)} median  quartiles       best  target`);
const missed = [];
function ratio(label, name, base, target) {
    if (!times[name] || !times[base]) {
        return;
    }
    const per = times[name].map((value, round) => value / times[base][round]);
    const best = Math.min(...times[name]) / Math.min(...times[base]);
    const perCells = `${quantile(per, 0.5).toFixed(3).padStart(8)} ` +
        `${quantile(per, 0.25).toFixed(3)}-${quantile(per, 0.75).toFixed(3).padEnd(7)} ${best.toFixed(3).padStart(7)}`;
    let verdict = '';
    if (target !== undefined) {
        verdict = `<=${target} ${best <= target ? 'met' : 'MISSED'}`;
        if (best > target) {
            missed.push(label);
        }
    }
    console.log(`${label.padEnd(36)}${perCells}  ${verdict}`);
}
for (const tag of Object.keys(sites)) {
    const targets = tag === 'today';
    const head = targets ? '' : 'before: ';
    ratio(`${head}page build / native build`, `page-${tag} build`, 'native build', targets ? 4 : undefined);
    ratio(`${head}page compare / native compare`, `page-${tag} compare`, 'native compare', targets ? 2 : undefined);
    ratio(`${head}node compare / native compare`, `node-${tag} compare`, 'native compare', targets ? 2 : undefined);
    ratio(`${head}node compare / native on one core`, `node-${tag} compare`, 'native compare, one core',
        targets ? 2 : undefined);
    ratio(`${head}page compare / native on one core`, `page-${tag} compare`, 'native compare, one core');
    ratio(`${head}page verify / native verify`, `page-${tag} verify`, 'native verify');
    ratio(`${head}node verify / native verify`, `node-${tag} verify`, 'native verify');
    if (times[`node-${tag} compare`]) {
        // The compare's own time under node: without the module's start.
        times[`node-${tag} compare run`] = times[`node-${tag} compare`].map((value, round) =>
            value - times[`node-${tag} start`][round]);
        ratio(`${head}node compare - start / native compare`, `node-${tag} compare run`, 'native compare');
    }
    ratio(`${head}node build / native build`, `node-${tag} build`, 'native build');
    ratio(`${head}page build / page read`, `page-${tag} build`, 'page read');
    ratio(`${head}page compare / page read`, `page-${tag} compare`, 'page read');
}
ratio('page read / native compare', 'page read', 'native compare');
console.log(`targets (best of rounds): ${missed.length === 0 ? 'met' : 'MISSED: ' + missed.join(', ')}`);
