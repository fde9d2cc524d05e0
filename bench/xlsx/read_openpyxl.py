"""Reads the benchmark sheet with openpyxl in read-only mode, values as stored.
Prints the row and cell counts. Usage: read_openpyxl.py PATH SHEET"""
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True)
rows = cells = 0
for row in book[sys.argv[2]].iter_rows(values_only=True):
    rows += 1
    cells += sum(1 for value in row if value is not None)
book.close()
print(f"{rows} rows {cells} cells")
