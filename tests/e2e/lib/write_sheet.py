#!/usr/bin/python3
"""Writes a job sheet workbook for the tests and the demo.

usage: write_sheet.py OUT.xlsx < SHEETS.json

SHEETS.json is an object from sheet name to a list of rows, each row a list of cells, in sheet
order; a null cell is left out of the sheet (an empty cell). Text cells are written as text,
numbers as numbers. Needs openpyxl (Debian's python3-openpyxl, hence /usr/bin/python3).
"""
import json
import sys

from openpyxl import Workbook


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sheets = json.load(sys.stdin)
    book = Workbook()
    book.remove(book.active)
    for name, rows in sheets.items():
        sheet = book.create_sheet(title=name)
        for r, row in enumerate(rows, start=1):
            for c, value in enumerate(row, start=1):
                if value is not None:
                    sheet.cell(row=r, column=c, value=value)
    book.save(sys.argv[1])


if __name__ == "__main__":
    main()
