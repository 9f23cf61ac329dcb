// SPDX-License-Identifier: MIT
// The plan that the web page shows, as the module's plan command prints it
// under node: one JSON object on standard output and nothing else, nothing
// written. Each case writes ATR files and a file list into the scratch
// folder, runs `corvane.js plan list.txt cd.img` there and compares the
// output byte for byte with the JSON the format's rules give (the layout,
// the fill, the 1 GiB chunk files, the disc's size), names escaped as JSON
// says: quote and backslash by a backslash, control characters as \u00XX,
// other UTF-8 as it is.
//
//   node plan_json.mjs --module build/web/corvane.js --scratch DIR
//
// DIR is emptied first (what a killed run left goes with the next), and
// removed at the end.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {parseArgs} from 'node:util';
import {atr, dd, sd, write} from './harness.mjs';

const {values: options} = parseArgs({options: {module: {type: 'string'}, scratch: {type: 'string'}}});
if (!options.module || !options.scratch) {
    throw new Error('--module and --scratch are required');
}
const scratch = path.resolve(options.scratch);
const removeScratch = () => fs.rmSync(scratch, {recursive: true, force: true});
for (const signal of ['SIGTERM', 'SIGINT']) {
    process.on(signal, () => {
        removeScratch();
        process.exit(1);
    });
}

// An ATR file of 65535 sectors of 256 bytes (the first three of 128), with
// no data written: the header, then a hole up to the length it gives, so
// that 64 of them make an image beyond 1 GiB on no disk space.
function writeSparseDd(dir, name) {
    const file = write(dir, name, atr({sectorSize: 256, sectors: 65535, dataBytes: 0}));
    fs.truncateSync(file, 16 + 3 * 128 + 65532 * 256);
}

// The expected JSON of a slot.
const slot = (id, doubleDensity, startSector, sectors, name, filePath) =>
    `{"slot":"${id}","doubleDensity":${doubleDensity},"startSector":${startSector},"sectors":${sectors},` +
    `"name":"${name}","path":"${filePath}"}`;

// 64 lines of one image of 65535 sectors (a block of (1 + 65535) / 2 =
// 32768 sectors), slots 1A to 4P of one list from sector 11 on.
const bigSlots = [];
for (let k = 0; k < 64; ++k) {
    const id = String.fromCharCode(0x31 + Math.floor(k / 16), 0x41 + (k % 16));
    bigSlots.push(slot(id, true, 11 + 32768 * k, 65535, 'BIG', 'big.atr'));
}

// An 80-minute CD-R: 359849 CD sectors of 2048 bytes.
const cdr = '"cdrBytes":736970752';

const cases = [
    {
        what: 'two lists, left-out lines with their reasons, names to escape',
        files: {
            'a"b.atr': sd(720, 1),
            'tab\there.atr': sd(1040, 2),
            'bad.atr': Buffer.from('not an ATR image\n'.repeat(4)),
            // The name after the last backslash is the file name.
            'c\\d"e\u0001\u00e9.atr': dd(720, 3),
        },
        list: ['a"b.atr', 'bad.atr', 'gone"\u001f.atr', 'tab\there.atr', '--', 'c\\d"e\u0001\u00e9.atr'],
        status: 0,
        // Two lists: sectors 3 and 11, the images from 19 on: 361, 521 and
        // 361 sectors, data up to 1262; fill to 1350 (a multiple of 225),
        // then to 1352 (of 4), and 600 trailer sectors: 1952 sectors,
        // 488 CD sectors.
        json: String.raw`{"error":"","leftOut":[` +
            String.raw`{"line":2,"text":"bad.atr","reason":"not an ATR-Image"},` +
            String.raw`{"line":3,"text":"gone\"\u001f.atr","reason":"error opening gone\"\u001f.atr"}],` +
            String.raw`"lists":[{"list":1,"startSector":3,"freeSlots":94,"slots":[` +
            slot('1A', false, 19, 720, String.raw`A\"B`, String.raw`a\"b.atr`) + ',' +
            slot('1B', false, 380, 1040, 'TABHERE', String.raw`tab\u0009here.atr`) + ']},' +
            String.raw`{"list":2,"startSector":11,"freeSlots":95,"slots":[` +
            slot('1A', true, 901, 720, String.raw`D\"E`, String.raw`c\\d\"e\u0001` + '\u00e9.atr') +
            ']}],' +
            `"totalSectors":1952,"imageBytes":999424,"fitsOnCdr":true,${cdr},` +
            '"files":["cd.img"],"chunkFiles":["cd.img.000"]}',
    },
    {
        what: 'no valid image: the reasons, and no plan',
        files: {'bad.atr': Buffer.from('not an ATR image\n'.repeat(4))},
        // A line holds at most 258 characters: a longer one is its first
        // 258, left out.
        list: ['--', 'bad.atr', 'x'.repeat(300) + '.atr', '--'],
        status: 1,
        json: '{"error":"no valid ATR images found, exiting",' +
            '"leftOut":[{"line":2,"text":"bad.atr","reason":"not an ATR-Image"},' +
            `{"line":3,"text":"${'x'.repeat(258)}","reason":"line longer than 258 characters"}],` +
            `"lists":[],"totalSectors":0,"imageBytes":0,"fitsOnCdr":false,${cdr},"files":[],"chunkFiles":[]}`,
    },
    {
        what: 'no file list: the reason, and no plan',
        list: null,
        status: 1,
        json: '{"error":"cannot open list.txt","leftOut":[],' +
            `"lists":[],"totalSectors":0,"imageBytes":0,"fitsOnCdr":false,${cdr},"files":[],"chunkFiles":[]}`,
    },
    {
        what: 'an image beyond 1 GiB: two chunk files, too large for a CD-R',
        sparse: ['big.atr'],
        list: Array(64).fill('big.atr'),
        status: 0,
        // Data: 11 + 64 x 32768 = 2097163 sectors; fill to 2097225 (225 x
        // 9321), then to 2097228 (of 4); with the trailer 2097828 sectors,
        // 524457 CD sectors. Chunks of 2097152 sectors (1 GiB): two.
        json: `{"error":"","leftOut":[],"lists":[{"list":1,"startSector":3,"freeSlots":32,"slots":[` +
            bigSlots.join(',') + ']}],' +
            `"totalSectors":2097828,"imageBytes":1074087936,"fitsOnCdr":false,${cdr},` +
            '"files":["cd.img"],"chunkFiles":["cd.img.000","cd.img.001"]}',
    },
];

let failures = 0;
function check(condition, what, expected, actual) {
    console.log(`${condition ? 'ok  ' : 'FAIL'} ${what}`);
    if (!condition) {
        failures += 1;
        console.log('  expected', JSON.stringify(expected));
        console.log('  actual  ', JSON.stringify(actual));
    }
}

removeScratch();
try {
    for (const [index, c] of cases.entries()) {
        const dir = path.join(scratch, `case${index + 1}`);
        fs.mkdirSync(dir, {recursive: true});
        for (const [name, bytes] of Object.entries(c.files || {})) {
            write(dir, name, bytes);
        }
        for (const name of c.sparse || []) {
            writeSparseDd(dir, name);
        }
        if (c.list) {
            write(dir, 'list.txt', Buffer.from(c.list.join('\n') + '\n'));
        }
        const before = fs.readdirSync(dir).sort();
        const run = spawnSync(process.execPath, ['--no-experimental-fetch', path.resolve(options.module), 'plan',
            'list.txt', 'cd.img'], {cwd: dir});
        const expected = Buffer.from(c.json + '\n');
        check(run.stdout.equals(expected), `${c.what}: the JSON`, expected.toString(), run.stdout.toString());
        check(run.status === c.status, `${c.what}: status ${c.status}`, c.status, run.status);
        check(JSON.stringify(fs.readdirSync(dir).sort()) === JSON.stringify(before), `${c.what}: nothing written`,
            before, fs.readdirSync(dir).sort());
    }
} finally {
    removeScratch();
}
console.log(failures === 0 ? 'all plan JSON checks passed' : `${failures} plan JSON check(s) failed`);
process.exitCode = failures === 0 ? 0 : 1;
