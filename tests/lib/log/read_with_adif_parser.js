// The records of an ADIF file as adif-parser-ts (another author's parser,
// from npm) reads them: one JSON object on standard output.
const { AdifParser } = require("adif-parser-ts");
const fs = require("fs");

const text = fs.readFileSync(process.argv[2], "latin1");
process.stdout.write(JSON.stringify(AdifParser.parseAdi(text)) + "\n");
